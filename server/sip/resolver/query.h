// The blocking DNS queries that the resolver's threads make.
#pragma once

#include <arpa/nameser.h>

#include <chrono>

#include "proto/signal/resolver.h"

namespace resolver {

struct Question {
  ns_type type = ns_t_a;  // or ns_t_srv
  std::string name;

  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>
  auto operator<=>(const Question&) const = default;
};

struct Answer {
  int status = kResolveFailed;
  Bytes entries;  // SockAddr or SrvEntry, as they are sent
  std::chrono::seconds ttl{};
};

Answer QueryAddresses(const std::string& name);
Answer QuerySrv(const std::string& name);

Answer ParseSrvAnswer(ByteView message);

}  // namespace resolver
