// Identifiers, the headers that all our messages carry, and the readers that the message handlers share.
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

std::string SipNewBranch();
std::string SipNewTag();
std::string SipNewCallId();
uint32_t SipNewCSeq();
void SipRenewBranch(osip_message_t& message);
void SipSetCSeq(osip_message_t& message, std::string_view number, std::string_view method);

// With Max-Forwards, User-Agent and Allow.
Message SipNewMessage();

enum class Contact : bool { kWithout, kWith };

// Inside `dialog` when there is one, else to `to`.
Message SipBuildRequest(SipEndpoint& endpoint, std::string_view method, const osip_to_t* to,
                        osip_dialog_t* dialog, Contact contact);

// Outside any dialog, to the endpoint's own address.
Message SipBuildRequestToSelf(SipEndpoint& endpoint, std::string_view method, Contact contact);

// A request in a dialog of a user that is gone: it carries nothing of the user's.
Message SipBuildOwnerlessRequest(std::string_view method, osip_dialog_t& dialog);

void SipSetRouteAndVia(osip_message_t& request, const osip_dialog_t* dialog);
void SipAddSupported(const SipEndpoint& endpoint, osip_message_t& message);
void SipAddContact(SipEndpoint& endpoint, osip_message_t& message);
void SipAddIdentity(const SipEndpoint& endpoint, osip_message_t& message);  // only with sip.rfc3325

// The value of the Contact parameter "+sip.instance".
std::string SipInstanceParameter(SipEndpoint& endpoint);

Address SipGetAssertedIdentity(const osip_message_t& message);
SipEndpoint* SipFindEndpointOfRequest(const osip_message_t& request);
SipCall* SipFindCallByDialog(const SipEndpoint& endpoint, const osip_message_t& request);

struct CallAndDialog {
  SipCall* call = nullptr;
  osip_dialog_t* dialog = nullptr;
};

// Early dialogs count too.
CallAndDialog SipFindCallByAnyDialog(const SipEndpoint& endpoint, const osip_message_t& request);

// Whether the sender supports the option: in Supported, or in Require.
bool SipSupportedHas(const osip_message_t& message, std::string_view option);
bool SipHasDialogParameters(const osip_message_t& message);

// Empty for a message without a body; nothing for one whose body is not SDP.
std::optional<std::string> SipGetSdpBody(const osip_message_t& message, std::string_view bypass_id);

}  // namespace sip
