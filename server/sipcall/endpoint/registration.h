// Keeps each endpoint registered. Only sip.registration_max_pending registrations run at once: each holds a
// slot from its start until SipEndpointRegisterNext, and the others wait in line.
#pragma once

#include <string>

#include "proto/signal/app_db.h"
#include "server/sip/basics.h"

namespace sip {

void SipEndpointRegister(SipEndpoint& endpoint, bool unregister = false);
void SipEndpointRegisterNext();
// The register timer: a refresh or a retry, or for one that waits in line, a look whether it may start.
void SipEndpointRegisterTimeout(SipEndpoint& endpoint);
std::chrono::seconds SipEndpointRegisterExpires(const SipEndpoint& endpoint, bool unregister);
void SipEndpointResetRegistration(SipEndpoint& endpoint);

// What the registrar's 200 said.
struct RegisterGrant {
  std::chrono::seconds expiry{};
  std::string registrar_host;
  uint16_t registrar_port = 0;
  std::string registrar_agent;
  bool registrar_changed = false;
  bool remote_user = false;
  bool register_action_fixed = false;
  bool user_services_available = true;
  std::string display_name;
};

// These two free an endpoint that is being deleted. The caller gives the slot back.
void SipEndpointRegistered(SipEndpoint& endpoint, const RegisterGrant& grant);
void SipEndpointRegisterFailed(SipEndpoint& endpoint, int code);

// A sign-in or certificate step failed with this status of the web service. It gives the slot back.
void SipEndpointRegisterAuthFailed(SipEndpoint& endpoint, int status, std::string_view error);

// Gives back the slot of a registration that waits for a sign-in or certificate step which will not end.
void SipEndpointStopAwaitingCredentials(SipEndpoint& endpoint);

// Those that were registered over this connection register again.
void SipEndpointConnectionFailed(TransportId connection);

void SendEndpointCreateCfm(const EndpointCreateReq& request, SignInResult result);

// Answers the held sign-in, if there is one.
void SipEndpointAnswerCreateReq(SipEndpoint& endpoint, SignInResult result);

}  // namespace sip
