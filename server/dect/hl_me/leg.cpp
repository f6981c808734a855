// A handset's leg. A wired base station needs one request, which it never confirms. An IP base station needs
// an RTP session with a media channel:
//
//   its address -> a channel -> the channel's address -> configure and complete -> connect the base station
#include <algorithm>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "server/dect/hl_me/state.h"
#include "server/dect/iwu/iwu.h"

namespace dect {
namespace {

// Neither a base station that refuses nor a media resource that drops a request says so.
constexpr std::chrono::milliseconds kStepTime = 3s;

// G.726 as on the backplane, so that a firmware download passes bit for bit.
constexpr uint32_t kCodecG726 = 64;
constexpr uint8_t kPayloadType = 2;
constexpr uint32_t kPacketTimeMs = 20;
constexpr uint8_t kNoDtmf = 255;

constexpr int kDefaultTos = 184;
constexpr int kDefaultVlanCos = 5;

enum Component : uint32_t { kRtp = 1, kRtcp = 2 };

void Fail(const Voice& voice, const char* cause) {
  LogMessage(kLogWarning, "No voice path for PPID %u on RFP %u: %s (step %d)", voice.ppid, voice.leg.mac.rfp,
             cause, voice.leg.step);
  OnVoiceLost(voice.ppid);
}

void Await(Voice& voice, Leg::Step step) {
  voice.leg.step = step;
  voice.leg.timer = NewTimeout([&voice] { Fail(voice, "no answer"); }, kStepTime);
}

void BecomeReady(Voice& voice) {
  voice.leg.step = Leg::kReady;
  DeleteTimer(voice.leg.timer);
  Switch(voice);
}

// Null when the call has ended meanwhile.
Voice* VoiceAwaiting(Leg::Step step, uint32_t context) {
  Voice* voice = FindVoice(static_cast<Ppid>(context));
  return voice && voice->leg.context == context && voice->leg.step == step ? voice : nullptr;
}

template <SignalLayout Cfm>
Voice* VoiceOfUplane(Leg::Step step, const Cfm* cfm) {
  Voice* voice = cfm ? VoiceAwaiting(step, cfm->header.Address) : nullptr;
  return voice && voice->leg.mac == MacAddress{cfm->id.rfp, cfm->id.uplane} ? voice : nullptr;
}

template <SignalLayout T>
SignalOf<T> NewUplaneRequest(const Leg& leg) {
  auto request = NewSignal<T>();
  request->header.Address = leg.context;
  request->id.rfp = leg.mac.rfp;
  request->id.uplane = leg.mac.mcei;
  return request;
}

template <SignalLayout T>
SignalOf<T> NewSessionRequest(const Leg& leg) {
  auto request = NewSignal<T>();
  request->context = leg.context;
  request->lid = leg.channel.lid;
  return request;
}

void DescribeRfp(const Leg& leg, MrIceInfo& ice) {
  ice.candidate_count = 2;
  ice.candidates[0] = {.component = kRtp, .address = leg.rfp_address};
  ice.candidates[1] = {.component = kRtcp, .address = leg.rfp_address.WithPort(leg.rfp_address.port() + 1)};
}

// Of the base station's address family, if there is one.
std::optional<SockAddr> RtpAddress(const MrIceInfo& ice, int family) {
  std::optional<SockAddr> address;
  for (size_t i = 0; i < std::min<size_t>(ice.candidate_count, ice.candidates.size()); ++i) {
    const MrIceCandidate& candidate = ice.candidates[i];
    if (candidate.component == kRtp && (!address || address->family() != family)) address = candidate.address;
  }
  return address;
}

// The base stations' link server reads the key only at its start, too.
bool UsesSrtp() {
  static const bool srtp = ConfigGetBool("security.srtp_rfp", false);
  return srtp;
}

void ConfigureChannel(const Leg& leg) {
  auto config = NewSessionRequest<MrConfigReq>(leg);
  config->ptime = kPacketTimeMs;
  config->send_codec = kCodecG726;
  config->enable_in = config->enable_out = 1;
  config->dtmf_payload_type = kNoDtmf;
  config->rtp_map[0] = {.codec = kCodecG726, .payload_type = kPayloadType};
  config->srtp = UsesSrtp();
  config->send_key = leg.key_to_rfp;
  config->recv_key = leg.key_from_rfp;
  DescribeRfp(leg, config->ice);
  SendSignal(std::move(config), MR_MANAGE_PROCESS_ID);

  // With a chosen pair of candidates the channel would take the base station for an ICE peer, and wait for
  // it.
  SendSignal(NewSessionRequest<MrCompleteReq>(leg), MR_MANAGE_PROCESS_ID);
}

}  // namespace

void OpenLeg(Voice& voice, MacAddress mac) {
  voice.leg.mac = mac;
  voice.leg.context = NewContext(voice.ppid);
  SendSignal(NewUplaneRequest<CcfMeUplane>(voice.leg), RFP_MANAGE_PROCESS_ID, CCF_LLME_PRIMITIVE,
             CCF_ME_UPLANE_req);
  mac.rfp < kWiredRfpCount ? BecomeReady(voice) : Await(voice, Leg::kAwaitUplane);
}

void OnUplaneCfm(const Signal& signal) {
  const auto* cfm = signal.As<CcfMeUplaneCfm>();
  Voice* voice = VoiceOfUplane(Leg::kAwaitUplane, cfm);
  if (!voice) return;
  Leg& leg = voice->leg;
  leg.rfp_address = cfm->address;
  if (q_sockaddr_is_any(leg.rfp_address)) return Fail(*voice, "the base station gave no address");
  if (UsesSrtp() && (qcrypt_random_bytes(leg.key_to_rfp) != 0 || qcrypt_random_bytes(leg.key_from_rfp) != 0))
    return Fail(*voice, "no keys");

  auto request = NewSignal<MrAllocateReq>();
  request->context = leg.context;
  request->rfp_address = leg.rfp_address;
  request->codecs = kCodecG726;
  request->cname = Format("rfp%u.%u", leg.mac.rfp, leg.mac.mcei);
  request->self_location = kMrLocationIntranet;
  request->tos = ConfigGetInt("sip.media.tos", kDefaultTos);
  request->vlan_cos = ConfigGetInt("sip.media.vlan_cos", kDefaultVlanCos);
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
  Await(*voice, Leg::kAwaitChannel);
}

void OnLegChannel(const MrAllocateCfm& cfm) {
  Voice* voice = VoiceAwaiting(Leg::kAwaitChannel, cfm.context);
  if (cfm.status != kMrSuccess) {
    if (voice) Fail(*voice, "no media channel");
    return;
  }
  if (!voice) return ReleaseChannel(cfm.lid);
  voice->leg.channel = {cfm.lid, cfm.backplane_address};
  auto request = NewSessionRequest<MrSessionNewReq>(voice->leg);
  DescribeRfp(voice->leg, request->ice);
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
  Await(*voice, Leg::kAwaitSession);
}

void OnSessionNewCfm(const Signal& signal) {
  const auto* cfm = signal.As<MrSessionNewCfm>();
  Voice* voice = cfm ? VoiceAwaiting(Leg::kAwaitSession, cfm->context) : nullptr;
  if (!voice) return;
  const auto address = RtpAddress(cfm->ice, voice->leg.rfp_address.family());
  if (cfm->status != kMrSuccess || !address) return Fail(*voice, "no RTP session");
  voice->leg.channel_address = *address;
  ConfigureChannel(voice->leg);
  Await(*voice, Leg::kAwaitComplete);
}

void OnCompleteCfm(const Signal& signal) {
  const auto* cfm = signal.As<MrCompleteCfm>();
  Voice* voice = cfm ? VoiceAwaiting(Leg::kAwaitComplete, cfm->context) : nullptr;
  if (!voice) return;
  if (cfm->status != kMrSuccess) return Fail(*voice, "the RTP session was not completed");
  auto request = NewUplaneRequest<CcfMeUplaneConnectReq>(voice->leg);
  request->address = voice->leg.channel_address;
  request->send_key = voice->leg.key_from_rfp;
  request->recv_key = voice->leg.key_to_rfp;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
  Await(*voice, Leg::kAwaitConnect);
}

void OnUplaneConnectCfm(const Signal& signal) {
  if (Voice* voice = VoiceOfUplane(Leg::kAwaitConnect, signal.As<CcfMeUplane>())) BecomeReady(*voice);
}

// The session goes with its channel: the answer to freeing it alone would go to the SIP process.
void CloseLeg(Leg& leg) {
  if (leg.step == Leg::kNotAsked || leg.mac.rfp < kWiredRfpCount) return;
  SendSignal(NewUplaneRequest<CcfMeUplane>(leg), RFP_MANAGE_PROCESS_ID, CCF_LLME_PRIMITIVE,
             CCF_ME_UPLANE_RELEASE_req);
  if (leg.channel.lid != kNoMrLid) ReleaseChannel(leg.channel.lid);
}

}  // namespace dect
