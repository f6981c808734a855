// The SIP process's questions to the resolver. The answer comes as a signal, so a callback must hold ids,
// never pointers to records.
#pragma once

#include <functional>
#include <vector>

#include "lib/qsf/signal.h"
#include "lib/qsockaddr/sockaddr.h"
#include "proto/signal/resolver.h"

namespace sip {

// The entries are empty unless the status is kResolved.
using AddressCallback = std::function<void(int status, const std::vector<SockAddr>& addresses)>;
using SrvCallback = std::function<void(int status, const std::vector<SrvEntry>& entries)>;

void SipResolveAddress(std::string_view host, AddressCallback callback);
void SipResolveSrv(std::string_view srv_name, SrvCallback callback);

// RESOLVE_ADDRESS_cfm and RESOLVE_SRV_cfm.
void SipRecvResolverAnswer(const Signal& signal);

}  // namespace sip
