// What each handset hears: the requests to the time-slot interchange.
#include "server/db/db.h"
#include "server/dect/dect.h"
#include "server/dect/hl_me/state.h"
#include "server/dect/iwu/iwu.h"
#include "server/rfp/wired.h"

namespace dect {
namespace {

template <SignalLayout T>
SignalOf<T> NewTsiRequest() {
  auto request = NewSignal<T>();
  request->header.DstShelfNo = kMasterShelf;
  request->header.DstCardNo = 0;
  return request;
}

// Channels 4 to 7 of a wired base station lie on its second port.
template <SignalLayout T>
SignalOf<T> NewHandsetRequest(const Voice& voice) {
  const auto [rfp, channel] = voice.leg.mac;
  const bool wired = rfp < kWiredRfpCount;
  auto request = NewTsiRequest<T>();
  request->ppid = voice.ppid;
  request->rfp = wired ? MapRfpChannelToRfpNo(rfp, channel) : rfp;
  request->channel = wired ? MapRfpChannelToLocalChannel(rfp, channel) : channel;
  return request;
}

bool IsReady(const Voice* voice) { return voice && voice->leg.step == Leg::kReady; }

enum Finality { kForNow, kCallIsOver };

void MuteHandset(const Voice& voice, Finality finality = kForNow) {
  if (!IsReady(&voice)) return;
  auto request = NewHandsetRequest<TsiMutePpReq>(voice);
  request->lid = voice.leg.channel.backplane;
  request->clear = finality == kCallIsOver;
  SendSignal(std::move(request), QAP_IF_TSI_PROCESS_ID);
}

void AnnouncePartner(const Voice& voice) {
  auto request = NewTsiRequest<TsiPp2PpReq>();
  request->ppid = voice.ppid;
  request->other_ppid = voice.partner;
  SendSignal(std::move(request), QAP_IF_TSI_PROCESS_ID);
}

void StartListening(const Voice* listener) {
  if (!IsReady(listener) || !IsReady(FindVoice(listener->listens_to))) return;
  auto request = NewTsiRequest<TsiListenInReq>();
  request->ppid = listener->ppid;
  request->listened_ppid = listener->listens_to;
  SendSignal(std::move(request), QAP_IF_TSI_PROCESS_ID);
}

TsiLid OtherSide(const Voice& voice) {
  if (voice.partner != kNoPpid) return kNoTsiLid;
  const TsiLid channel = LineChannelOf(voice.ppid);
  return channel != kNoTsiLid ? channel : voice.analog_line;
}

Voice& GetVoice(Ppid ppid) {
  Voice& voice = hl_me().voices[ppid];
  voice.ppid = ppid;
  return voice;
}

// Null when the line has no call. While several of its handsets ring, none has a voice yet.
Voice* VoiceOfLine(Ppid line) {
  const std::vector<Ppid> handsets = HandsetsOf(line);
  for (const Ppid handset : handsets) {
    if (Voice* voice = FindVoice(handset); voice && voice->leg.step != Leg::kNotAsked) return voice;
  }
  for (const Ppid handset : handsets) {
    if (HasCall(handset)) return &GetVoice(handset);
  }
  return nullptr;
}

// Nobody may go on hearing a time slot that the next call will use.
void Leave(const Voice& voice, Ppid other_ppid, Ppid Voice::*relation) {
  Voice* other = FindVoice(other_ppid);
  if (!other || other->*relation != voice.ppid) return;
  other->*relation = kNoPpid;
  MuteHandset(*other, kCallIsOver);
  if (relation == &Voice::listens_to) Switch(*other);  // back to its own call
}

}  // namespace

Voice* FindVoice(Ppid ppid) {
  const auto found = hl_me().voices.find(ppid);
  return found == hl_me().voices.end() ? nullptr : &found->second;
}

std::vector<Ppid> HandsetsOf(Ppid line) {
  std::vector<Ppid> handsets{line};
  if (db_get_Sharing_PPID(line) != Sharing::kLine) return handsets;
  for (const std::string& number : db_get_SharedNumbers_PPID(line)) {
    if (!number.empty()) handsets.push_back(db_get_PPID_by_LocalNo(number));
  }
  return handsets;
}

void MuteChannel(TsiLid lid) {
  auto request = NewTsiRequest<TsiMuteChannelReq>();
  request->lid = lid;
  SendSignal(std::move(request), QAP_IF_TSI_PROCESS_ID);
}

// Without an other side the switch only notes where the handset is, for a partner or a listener to find.
void Switch(Voice& voice) {
  if (!IsReady(&voice)) return;
  const TsiLid other = OtherSide(voice);
  if (other != voice.switched_to) Unswitch(voice);
  voice.switched_to = other;
  if (voice.partner != kNoPpid) AnnouncePartner(voice);
  auto request = NewHandsetRequest<TsiSwitchReq>(voice);
  request->other_lid = other;
  request->own_lid = voice.leg.channel.backplane;
  SendSignal(std::move(request), QAP_IF_TSI_PROCESS_ID);

  StartListening(&voice);
  StartListening(FindVoice(voice.listener));
  for (const Voice* side : {&voice, FindVoice(voice.partner)}) {  // both ways were switched
    if (side && side->muted) MuteHandset(*side);
  }
}

void Unswitch(Voice& voice) {
  if (voice.switched_to == kNoTsiLid) return;
  MuteChannel(std::exchange(voice.switched_to, kNoTsiLid));
  MuteHandset(voice);
}

void OpenVoice(Ppid ppid, MacAddress mac, uint32_t call_identifier) {
  const ProcessScope scope{HL_ME_PROCESS_ID};
  Voice& voice = GetVoice(ppid);
  const uint8_t shelf = AnalogShelf(call_identifier);
  const bool names_new_line = shelf >= 1 && shelf <= kMaxShelves && call_identifier != voice.analog_line;
  if (names_new_line) voice.analog_line = call_identifier;
  if (voice.leg.step == Leg::kNotAsked) return OpenLeg(voice, mac);
  if (names_new_line) Switch(voice);
}

void CloseVoice(Ppid ppid) {
  const ProcessScope scope{HL_ME_PROCESS_ID};
  if (auto node = hl_me().voices.extract(ppid)) {
    Voice& voice = node.mapped();
    MuteHandset(voice, kCallIsOver);
    if (voice.switched_to != kNoTsiLid) MuteChannel(voice.switched_to);
    Leave(voice, voice.partner, &Voice::partner);
    Leave(voice, voice.listener, &Voice::listens_to);
    CloseLeg(voice.leg);
  }
  ReleaseFirmwareChannel(ppid);
}

void JoinHandsets(Ppid ppid, Ppid partner) {
  const ProcessScope scope{HL_ME_PROCESS_ID};
  Voice* voice = VoiceOfLine(ppid);
  const Voice* other = VoiceOfLine(partner);
  if (!voice || !other) return;
  voice->partner = other->ppid;
  Switch(*voice);
}

void ListenIn(Ppid listener, Ppid listened) {
  const ProcessScope scope{HL_ME_PROCESS_ID};
  Voice* voice = VoiceOfLine(listener);
  Voice* other = VoiceOfLine(listened);
  if (!voice || !other) return;
  voice->listens_to = other->ppid;
  other->listener = voice->ppid;
  StartListening(voice);
}

void MuteVoice(Ppid ppid, bool mute) {
  const ProcessScope scope{HL_ME_PROCESS_ID};
  Voice* voice = VoiceOfLine(ppid);
  if (!voice || std::exchange(voice->muted, mute) == mute) return;
  mute ? MuteHandset(*voice) : Switch(*voice);
}

}  // namespace dect

void SwitchVoicePathsAgain() {
  const ProcessScope scope{HL_ME_PROCESS_ID};
  for (auto& [ppid, voice] : dect::hl_me().voices) dect::Switch(voice);
}
