// Binding requests, sent and answered: the connectivity checks of ICE.
#include "lib/qice/stun/state.h"

namespace stun {
namespace {

void AddImplementationVersion(const stun_agent& agent, stun_message& message, uint32_t peer_version) {
  if (!agent.ms_turn()) return;
  if (agent.hide_version_from_old_peers && peer_version < kImplementationVersion) return;
  stun_message_add_u32(message, kMsImplementationVersion, kImplementationVersion);
}

stun_message BuildRequest(stun_agent& agent, const BindRequest& request) {
  stun_message message = stun_message_new(agent.mode, kBindingRequest);
  if (!request.username.empty()) stun_message_add_string(message, kUsername, request.username);
  if (request.priority != 0) stun_message_add_u32(message, kPriority, request.priority);
  if (request.use_candidate && request.controlling) stun_message_add_attribute(message, kUseCandidate, {});
  if (request.tie_breaker != 0) {
    stun_message_add_attribute(message, request.controlling ? kIceControlling : kIceControlled,
                               wire::BytesOf(be64{request.tie_breaker}));
  }
  if (agent.ms_turn() && !request.candidate_identifier.empty()) {
    stun_message_add_string(message, kMsCandidateIdentifier, request.candidate_identifier);
  }
  AddImplementationVersion(agent, message, request.peer_version);
  stun_message_finish(agent, message,
                      {.short_term_password = request.password, .peer_version = request.peer_version});
  return message;
}

std::optional<SockAddr> ReadMappedAddress(const Reply& reply, const SockAddr& destination) {
  auto mapped = stun_message_find_address(reply.message, kXorMappedAddress, Encoding::kXor);
  if (!mapped) mapped = stun_message_find_address(reply.message, kOldXorMappedAddress, Encoding::kXor);
  if (mapped && reply.source == destination) return mapped;
  STUN_LOG(1, "Bind response address mismatch res=%d transaction->address=%s, address=%s ",
           mapped.has_value(), ADDRESS_TEXT(destination), ADDRESS_TEXT(reply.source));
  return std::nullopt;
}

void HandleBindReply(const Reply& reply, const SockAddr& destination, const BindCallback& done) {
  // Whatever the error, the peer has answered: the check has failed, and waiting would change nothing.
  if (reply.kind == Reply::kError) {
    if (const auto error = ReadErrorCode(reply)) STUN_LOG(1, "%d: %s", error->code, error->reason.c_str());
    if (done) done(std::nullopt, true);
    return;
  }
  const auto mapped = reply.kind == Reply::kSuccess ? ReadMappedAddress(reply, destination) : std::nullopt;
  if (done) done(mapped, false);
}

bool HasWrongLength(const MessageView& message, uint16_t type, size_t length) {
  const auto value = stun_message_find_attribute(message, type);
  return value && value->size() != length;
}

// A refused request is met with silence.
void stun_agent_send_bind_error(const SockAddr& source, const char* reason) {
  STUN_LOG(4, "%s address=%s", reason, ADDRESS_TEXT(source));
}

void SendSuccess(stun_agent& agent, const MessageView& request, const IncomingCheck& check,
                 std::string_view password, void* key) {
  stun_message answer = stun_message_new(agent.mode, kBindingSuccess);
  stun_message_header(answer).key = request.header().key;
  stun_message_add_address(answer, kXorMappedAddress, check.source, Encoding::kXor);
  if (check.username) stun_message_add_string(answer, kUsername, *check.username);
  AddImplementationVersion(agent, answer, check.peer_version);
  stun_message_finish(agent, answer, {.short_term_password = password, .peer_version = check.peer_version});
  agent.callbacks.send(key, stun_message_packet(answer), check.source);
}

}  // namespace

TransactionId stun_agent_bind_request_full(stun_agent& agent, void* key, BindCallback done,
                                           const BindRequest& request) {
  stun_message message = BuildRequest(agent, request);
  if (request.rto.count() == 0) {
    agent.callbacks.send(key, stun_message_packet(message), request.destination);
    return 0;
  }
  return stun_agent_add_transaction(agent, std::move(message), request.destination, request.rto, key,
                                    [done = std::move(done), destination = request.destination](
                                        const Reply& reply) { HandleBindReply(reply, destination, done); });
}

TransactionId stun_agent_bind_request_simple(stun_agent& agent, void* key, BindCallback done,
                                             const SockAddr& destination) {
  return stun_agent_bind_request_full(agent, key, std::move(done), {.destination = destination});
}

void stun_agent_bind_indication(stun_agent& agent, void* key, const SockAddr& destination) {
  stun_message message = stun_message_new(agent.mode, kBindingIndication);
  stun_message_finish(agent, message, {});
  agent.callbacks.send(key, stun_message_packet(message), destination);
}

void HandleBindRequest(stun_agent& agent, const MessageView& request, const SockAddr& source, void* key) {
  const IncomingCheck check{
      .source = source,
      .username = stun_message_find_string(request, kUsername),
      .candidate_identifier = stun_message_find_string(request, kMsCandidateIdentifier),
      .priority = stun_message_find_u32(request, kPriority).value_or(0),
      .use_candidate = stun_message_find_attribute(request, kUseCandidate).has_value(),
      .peer_version =
          agent.ms_turn() ? stun_message_find_u32(request, kMsImplementationVersion).value_or(0) : 0,
  };
  if (!stun_message_verify_fingerprint(request, FingerprintCrc(agent, check.peer_version))) {
    STUN_LOG(1, "Fingerprint check failed address=%s", ADDRESS_TEXT(source));
    return;
  }
  const auto password = agent.callbacks.password(key, check.username.value_or(""), agent.mode);
  if (!password) return stun_agent_send_bind_error(source, "No password");
  if (!stun_agent_verify_integrity(agent, request, password))
    return stun_agent_send_bind_error(source, "Unauthorized");
  if (HasWrongLength(request, kIceControlling, sizeof(be64)) ||
      HasWrongLength(request, kIceControlled, sizeof(be64)) || HasWrongLength(request, kUseCandidate, 0)) {
    return stun_agent_send_bind_error(source, "Bad attribute length");
  }
  if (!agent.callbacks.bind_request(key, check)) return stun_agent_send_bind_error(source, "Refused");
  SendSuccess(agent, request, check, *password, key);
}

}  // namespace stun
