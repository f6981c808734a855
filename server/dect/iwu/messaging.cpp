// The messaging service's dialogues and broadcasts.
#include "server/dect/iwu/services.h"

namespace dect {
namespace {

constexpr uint8_t kNormalReleaseType = 0;

void TellMessaging(Ppid ppid, SubEvent primitive, ByteView payload = {}) {
  SendToApplication(APP_SS_PROCESS_ID, ppid, IWU_PRIMITIVE, primitive, payload);
}

// Returns whether the primitive belongs to a dialogue. A set-up replaces the dialogue that is open.
bool Follow(Link& link, SubEvent primitive) {
  if (primitive != SS_SETUP_prim && !link.dialogue) return false;
  link.dialogue = primitive != SS_RELEASE_prim;
  return true;
}

}  // namespace

void OnDialoguePrimitive(Link& link, SubEvent primitive, ByteView payload) {
  if (!Follow(link, primitive)) return;
  SendToHandset(link, primitive, payload);
  if (primitive == SS_SETUP_prim) ReportBaseStation(link, APP_SS_PROCESS_ID);
}

void OnDialogueMessage(Link& link, uint8_t code, ByteView payload) {
  if (!Follow(link, code)) return;
  TellMessaging(link.ppid, code, payload);
  if (code == SS_SETUP_prim) ReportBaseStation(link, APP_SS_PROCESS_ID);
}

void FailDialogue(Link& link, uint8_t reason) {
  if (std::exchange(link.dialogue, false))
    TellMessaging(link.ppid, SS_RELEASE_prim, Octets<3>{kNormalReleaseType, RELEASE_REASON, reason});
}

// Messaging sends nothing more until it has the confirmation, so there always is one.
void OnBroadcastRequest(const Signal& signal) {
  if (const auto* request = signal.As<ClmsReq>()) {
    const ByteView data = signal.Tail<ClmsReq>();
    const size_t length = request->length - 1;
    if (length <= std::min(data.size(), air::Broadcast::kMaxData)) {
      SendBroadcast({.address = request->address, .discriminator = request->discriminator},
                    data.first(length));
    } else {
      LogSignalError(signal, "Broadcast of invalid length %u", request->length);
    }
  }
  Signal cfm = NewSignal();
  cfm.header().Address = signal.header().Address;
  SendSignal(std::move(cfm), APP_SS_PROCESS_ID, IWU_PRIMITIVE, CLMS_cfm);
}

}  // namespace dect
