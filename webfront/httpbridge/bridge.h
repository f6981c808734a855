// The HTTP bridge: a CGI program that hands a request to the bridge server over a local stream socket and
// writes its answer as an HTTP/1.1 response, chunked when the length is not known.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "lib/platform/fd.h"

namespace httpbridge {

struct Request {
  std::string method;
  std::string protocol;
  std::string script_name;
  std::string query_string;
};

enum class State { kNew = 0, kRequestReady = 6, kHeadSent = 7 };

// One run's connection to the bridge server.
struct Connection {
  uint32_t id = 0;  // the own pid, by which the server tells the runs apart
  Fd socket;
  bool http11 = false;
  bool chunked = false;
  State state = State::kNew;
};

// Whether a socket's owner may be the bridge server: a process of the own user, or root.
bool IsBridgeServerUser(uid_t peer, uid_t own);

// Serves one request; the response goes to standard output.
void ProcessRequest(const Request& request);

}  // namespace httpbridge
