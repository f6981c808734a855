#include "server/sip/transport/send.h"

#include <netdb.h>

#include <charconv>
#include <cstring>
#include <iterator>

#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/sip/config.h"
#include "server/sip/lookup.h"
#include "server/sip/transport/connection.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

// SRV records that name SRV names could keep a message going round for ever.
constexpr int kMaxLookups = 32;

SendResult SipSendToTarget(SipSendJob& job);

bool IsLyncRegister(const SipSendJob& job) {
  return Config().lync_mode && MethodOf(*job.message) == "REGISTER";
}

bool DropFirstTarget(SipSendJob& job) {
  if (job.targets.entries.size() < 2) return false;
  job.targets.entries.erase(job.targets.entries.begin());
  return true;
}

void SipTransportAddressResult(SipSendJob& job, int status, const std::vector<SockAddr>& addresses) {
  if (status == kResolved) {
    SipInsertAddresses(job.targets, addresses);
  } else {
    // Lync tries a whole list of names, most of which do not exist.
    LogMessage(IsLyncRegister(job) ? kLogDebug : kLogNotice, "Failed to DNS lookup up '%s' %s",
               job.targets.current_host(), gai_strerror(status));
    if (job.transaction == kNoTransaction || !DropFirstTarget(job)) return job.Finish(SendResult::kFailed);
  }
  job.Finish(SipSendToTarget(job));
}

void SipTransportSrvResult(SipSendJob& job, int status, const std::vector<SrvEntry>& entries) {
  if (status == kResolved) {
    SipInsertSrvEntries(job.targets, entries);
    return job.Finish(SipSendToTarget(job));
  }
  const bool try_next = IsLyncRegister(job) && job.targets.entries.size() > 1;
  LogMessage(try_next ? kLogDebug : kLogNotice, "Failed to DNS SRV lookup up '%s'",
             job.targets.current_host());
  if (try_next) {
    DropFirstTarget(job);
  } else {
    std::string& host = job.targets.entries.front().host;
    host = std::string{DomainOfSrvName(host)};  // RFC 3263: its address records are next
  }
  job.Finish(SipSendToTarget(job));
}

SendResult LookUp(SipSendJob& job) {
  SipTarget& target = job.targets.entries.front();
  if (target.host.empty() || ++job.lookups > kMaxLookups) return SendResult::kFailed;

  // With SRV records the certificate names the domain, not the host that they lead to.
  const bool srv_method = Config().dns_method == DnsMethod::kSrv;
  const bool is_srv_name = target.host.starts_with('_');
  if (srv_method && is_srv_name) target.name = DomainOfSrvName(target.host);
  if (!srv_method || target.name.empty()) target.name = target.host;

  const std::string host = target.host;
  job.Keep();
  const auto resume = [waiting = std::make_shared<SipSendJob>(std::move(job))](auto on_result) {
    return [waiting, on_result](int status, const auto& entries) {
      if (waiting->is_wanted()) on_result(*waiting, status, entries);
    };
  };
  if (is_srv_name) {
    SipResolveSrv(host, resume(SipTransportSrvResult));
  } else {
    SipResolveAddress(host, resume(SipTransportAddressResult));
  }
  return SendResult::kPending;
}

SipTransport* UdpSocketFor(const SipSendJob& job, const SipEndpoint* endpoint, const SockAddr& destination) {
  if (SipTransport* given = SipTransportFind(job.transport)) return given;
  const SipPorts& ports = endpoint && endpoint->user_sockets.udp4 ? endpoint->user_sockets : SipSharedPorts();
  return (destination.is_ipv4() ? ports.udp4 : ports.udp6).get();
}

SendResult SendDatagram(SipSendJob& job, const SipEndpoint* endpoint, const SockAddr& destination) {
  SipTransport* transport = UdpSocketFor(job, endpoint, destination);
  if (!transport) {
    LogMessage(kLogError, "No suitable UDP transport available");
    return SendResult::kFailed;
  }
  if (transport->kind != TransportKind::kUdp) {
    LogTransportMismatch(TransportKind::kUdp, transport->kind);
    return SendResult::kFailed;
  }
  auto& socket = static_cast<SipSocket&>(*transport);
  const SockAddr source = SipLocalAddress(destination);
  if (source.family() != destination.family()) {
    LogMessage(kLogError, "No local address for protocol family: %s",
               destination.is_ipv4() ? "IPv4" : "IPv6");
    return SendResult::kFailed;
  }
  const uint16_t port = socket.local.port();
  if (const SockAddr local = source.WithPort(port); socket.local_host.empty() || !(local == socket.local)) {
    socket.local = local;
    socket.local_host = q_sockaddr_to_str_no_port(source);
  }
  job.UseTransport(socket.id);

  const std::string text = SipFinishMessage(
      *job.message, {TransportKind::kUdp, socket.local_host, port, port == kSipPort ? uint16_t{0} : port});
  if (text.empty()) return SendResult::kFailed;
  if (sendto(socket.fd.get(), text.data(), text.size(), 0, destination.native(),
             q_sockaddr_len(destination)) >= 0)
    return SendResult::kSent;
  LogMessage(kLogCritical, "SIP UDP send to %s on fd=%d failed: %s", q_sockaddr_to_str(destination).c_str(),
             socket.fd.get(), strerror(errno));
  return SendResult::kFailed;
}

// Nearly every message goes to the host that the last one went to, and comparing its text costs far less
// than reading the address again.
std::optional<SockAddr> AddressOf(const std::string& host) {
  struct Last {
    std::string host;
    std::optional<SockAddr> address;  // none for a name, and for the empty host that it starts with
  };
  Last& last = qsf::Immortal<Last>();
  if (host != last.host) {
    last.address = q_sockaddr_from_str(host);
    last.host = host;
  }
  return last.address;
}

// A job that has to wait is moved away.
SendResult SipSendToTarget(SipSendJob& job) {
  if (Transaction* transaction = FindTransaction(job.transaction)) transaction->targets = job.targets;
  const SipTarget& target = job.targets.entries.front();
  const auto address = AddressOf(target.host);
  if (!address) return LookUp(job);

  SipEndpoint* endpoint = SipEndpointFind(job.user);
  if (endpoint) {
    if (!job.repeated) AuthAddCredentials(*endpoint, *job.message);
  } else if (MethodOf(*job.message) != "OPTIONS") {
    LogMessage(kLogDebug, "No endpoint associated with message");
  }
  const SockAddr destination = address->WithPort(target.port);
  if (job.targets.kind == TransportKind::kUdp) return SendDatagram(job, endpoint, destination);
  return SipStreamSend(job, destination);
}

// A client transaction moves on from its first state once its message is out, and a final response ends the
// proceeding state; what it sends after that is a retransmission. The only other request it sends is the
// ACK of a refusal, first just before the client transaction completes and then again for each repeat of
// the refusal. A provisional response cannot be told from a new one and is signed again.
bool IsRetransmission(const Transaction& transaction, const osip_message_t& message, bool is_own_request) {
  const state_t state = transaction.state();
  if (is_own_request) return state != ICT_PRE_CALLING && state != NICT_PRE_TRYING;
  if (IsRequest(message)) return state == ICT_COMPLETED;
  return message.status_code >= 200 && (state == IST_COMPLETED || state == NIST_COMPLETED);
}

SendResult Start(SipSendJob job) {
  // An answer goes back by the socket or connection that brought its request, whatever the request's Via
  // says of its transport; only when that is gone does the Via choose.
  std::optional<TransportKind> arrival;
  if (const SipTransport* transport = SipTransportFind(job.transport); transport && !IsRequest(*job.message))
    arrival = transport->kind;
  if (job.targets.entries.empty())
    job.targets = SipSelectTargets(*job.message, SipEndpointFind(job.user), arrival);
  if (arrival) job.targets.kind = *arrival;
  return SipSendToTarget(job);
}

// As SetText, but a field that says so already is left as it is: a message that leaves again, and much of
// what a new one is built with (the scheme, the Via's protocol, an absent port), need no new copy.
void Rewrite(char*& field, std::string_view text) {
  if (text.empty() ? field == nullptr : field != nullptr && text == field) return;
  SetText(field, text);
}

class PortText {
 public:
  explicit PortText(uint16_t port)
      : length_(static_cast<size_t>(std::to_chars(digits_, std::end(digits_), port).ptr - digits_)) {}
  std::string_view view() const { return {digits_, length_}; }

 private:
  char digits_[5];
  size_t length_;
};

// Whether the list has one transport parameter, `transport` as AddParameter writes it and last, or none
// when that is null: removing and adding it again would leave the very same list.
bool HasOwnTransport(const osip_list_t& parameters, const char* transport) {
  const osip_uri_param_t* found = nullptr;
  bool last = false;
  for (const auto* parameter : Elements<osip_uri_param_t>(parameters)) {
    last = EqualsIgnoreCase(Text(parameter->gname), "transport");
    if (last && found) return false;
    if (last) found = parameter;
  }
  if (!transport) return !found;
  return found && last && std::string_view{found->gname} == "transport" &&
         std::string_view{Text(found->gvalue)} == transport;
}

// A GRUU is the registrar's address for us, and stays as it is.
void FillInContact(osip_message_t& message, const OwnAddress& own) {
  const auto* contact = First<osip_contact_t>(message.contacts);
  if (!contact || !contact->url) return;
  osip_uri_t& uri = *contact->url;
  const bool is_gruu = Parameter(uri.url_params, "gr") || Parameter(uri.url_params, "gruu");
  if (is_gruu && MethodOf(message) != "REGISTER") return;

  const bool sips = own.kind == TransportKind::kTls && Config().use_sips_uri;
  Rewrite(uri.scheme, sips ? "sips" : "sip");
  Rewrite(uri.host, own.host);
  Rewrite(uri.port, own.contact_port ? PortText{own.contact_port}.view() : "");
  const char* transport = nullptr;
  if (own.kind != TransportKind::kUdp && !sips) transport = own.kind == TransportKind::kTcp ? "tcp" : "tls";
  if (HasOwnTransport(uri.url_params, transport)) return;
  RemoveParameter(uri.url_params, "transport");
  if (transport) AddParameter(uri.url_params, "transport", transport);
}

}  // namespace

void SipSendJob::Keep() {
  if (is_own_request || copy) return;
  copy = Clone(*message);
  message = copy.get();
}

bool SipSendJob::is_wanted() const {
  if (!is_own_request) return message != nullptr;
  const Transaction* owner = FindTransaction(transaction);
  return owner && owner->state() != ICT_TERMINATED;
}

void SipSendJob::UseTransport(TransportId id) {
  transport = id;
  if (Transaction* owner = FindTransaction(transaction)) owner->transport = id;
}

void SipSendJob::Finish(SendResult result) const {
  if (result == SendResult::kPending) return;
  if (Transaction* owner = FindTransaction(transaction)) owner->sending = false;
  if (result == SendResult::kFailed) SipTransactionSendFailed(transaction);
}

SendResult SipSendMessageCallback(Transaction& transaction, osip_message_t& message) {
  const bool is_own_request = &message == transaction.request();
  if (is_own_request && transaction.sending) return SendResult::kPending;
  const SendResult result = Start({.message = &message,
                                   .transaction = transaction.id,
                                   .is_own_request = is_own_request,
                                   .user = transaction.user,
                                   .transport = transaction.transport,
                                   .targets = transaction.targets,
                                   .repeated = IsRetransmission(transaction, message, is_own_request)});
  if (is_own_request) transaction.sending = result == SendResult::kPending;
  return result;
}

void SipSendStateless(osip_message_t& message, UserId user, TransportId transport, SipTargetList targets) {
  Start({.message = &message, .user = user, .transport = transport, .targets = std::move(targets)});
}

std::string SipFinishMessage(osip_message_t& message, const OwnAddress& own) {
  auto* via = First<osip_via_t>(message.vias);
  if (IsRequest(message) && via) {
    Rewrite(via->protocol, ViaProtocol(own.kind));
    Rewrite(via->host, own.host);
    Rewrite(via->port, PortText{own.via_port}.view());
  }
  FillInContact(message, own);
  std::string text = Serialize(message);
  const std::string_view first_line = FirstLine(text);
  LogText(kLogDebug, {"send(", UserOf(IsRequest(message) ? message.from : message.to),
                      "): ", first_line.substr(0, first_line.find('\0'))});
  return text;
}

void LogTransportMismatch(TransportKind message, TransportKind transport) {
  LogMessage(kLogError, "Message transport(%u) does not match connection transport(%u)",
             static_cast<unsigned>(message), static_cast<unsigned>(transport));
}

}  // namespace sip
