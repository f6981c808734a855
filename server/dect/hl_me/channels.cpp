// The media channels that HL_ME gets for the lines. The SIP process releases its own and sends a copy of the
// request; that of a firmware download goes with the handset's call.
#include "server/db/db.h"
#include "server/dect/hl_me/state.h"
#include "server/dect/iwu/iwu.h"

namespace dect {
namespace {

const LineChannel* ChannelOfLine(Ppid line) {
  const auto found = hl_me().channel_of_line.find(line);
  return found == hl_me().channel_of_line.end() ? nullptr : &hl_me().line_channels.at(found->second);
}

// Returns the line, if this was the channel that it had last.
std::optional<Ppid> ForgetLineChannel(MrLid lid) {
  const auto found = hl_me().line_channels.find(lid);
  if (found == hl_me().line_channels.end()) return std::nullopt;
  const LineChannel line = found->second;
  const bool is_latest = ChannelOfLine(line.ppid) == &found->second;
  if (is_latest) hl_me().channel_of_line.erase(line.ppid);
  hl_me().line_channels.erase(found);
  for (const Ppid handset : HandsetsOf(line.ppid)) {
    Voice* voice = FindVoice(handset);
    if (voice && voice->switched_to == line.channel.backplane) Unswitch(*voice);
  }
  return is_latest ? std::optional{line.ppid} : std::nullopt;
}

void Confirm(const LineChannel& line, uint32_t status, uint32_t codecs) {
  auto cfm = NewSignal<HlMeResourceAllocateCfm>();
  SetPpAddress(cfm->header, PpidToPmid(line.ppid));
  SetTracePmid(cfm->header, PpidToPmid(line.ppid));
  cfm->ppid = line.ppid;
  cfm->status = status;
  cfm->lid = line.channel.lid;
  cfm->codecs = codecs;
  cfm->backplane_address = line.channel.backplane;
  SendSignal(std::move(cfm), line.owner);
}

void OnLineChannel(LineChannel line, const MrAllocateCfm& cfm) {
  if (cfm.status != kMrSuccess) return Confirm(line, cfm.status, 0);
  if (line.owner == APP_CC_SUOTA_PROCESS_ID && !HasCall(line.ppid)) {
    ReleaseChannel(cfm.lid);
    return Confirm(line, kMrUnknownError, 0);
  }
  ReleaseFirmwareChannel(line.ppid);
  ForgetLineChannel(cfm.lid);
  line.channel = {cfm.lid, cfm.backplane_address};
  hl_me().line_channels.emplace(cfm.lid, line);
  hl_me().channel_of_line[line.ppid] = cfm.lid;
  Confirm(line, kMrSuccess, cfm.codecs);
  for (const Ppid handset : HandsetsOf(line.ppid)) {
    if (Voice* voice = FindVoice(handset)) Switch(*voice);
  }
}

}  // namespace

// The base station's address stays empty: with one, the channel would not authenticate its SRTP.
void OnResourceAllocateReq(const Signal& signal) {
  const auto* wanted = signal.As<HlMeResourceAllocateReq>();
  if (!wanted) return;
  auto request = NewSignal<MrAllocateReq>();
  request->context = NewContext(wanted->ppid);
  request->codecs = wanted->codecs;
  request->turn = wanted->turn;
  request->cname = wanted->cname;
  request->self_location = wanted->location;
  request->bandwidth_management = wanted->bandwidth_management;
  request->tos = wanted->tos;
  request->vlan_cos = wanted->vlan_cos;
  request->direction = wanted->direction;
  if (wanted->answer_to != APP_CC_SUOTA_PROCESS_ID)
    request->rx_gain = db_get_rx_gain(db_get_UserId_PPID(wanted->ppid));
  hl_me().requested[request->context] = {wanted->ppid, wanted->answer_to};
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
}

void OnAllocateCfm(const Signal& signal) {
  const auto* cfm = signal.As<MrAllocateCfm>();
  if (!cfm) return;
  const auto line = hl_me().requested.extract(cfm->context);
  line ? OnLineChannel(line.mapped(), *cfm) : OnLegChannel(*cfm);
}

void OnReleaseCopy(const Signal& signal) {
  if (const auto* copy = signal.As<MrReleaseReq>()) ForgetLineChannel(copy->lid);
}

// Nobody else is told, so the call must end here.
void OnChannelLost(const Signal& signal) {
  const auto* ind = signal.As<MrChannelLostInd>();
  if (!ind) return;
  if (const auto line = ForgetLineChannel(ind->lid)) {
    for (const Ppid handset : HandsetsOf(*line)) OnVoiceLost(handset);
    return;
  }
  for (auto& [ppid, voice] : hl_me().voices) {
    if (voice.leg.channel.lid != ind->lid) continue;
    voice.leg.channel.lid = kNoMrLid;
    return OnVoiceLost(ppid);
  }
}

TsiLid LineChannelOf(Ppid handset) {
  const LineChannel* line = ChannelOfLine(handset);
  if (!line) line = ChannelOfLine(db_get_line_PPID(handset));
  return line ? line->channel.backplane : kNoTsiLid;
}

void ReleaseFirmwareChannel(Ppid handset) {
  const LineChannel* line = ChannelOfLine(handset);
  if (!line || line->owner != APP_CC_SUOTA_PROCESS_ID) return;
  const MrLid lid = line->channel.lid;
  ForgetLineChannel(lid);
  ReleaseChannel(lid);
}

void ReleaseChannel(MrLid lid) {
  auto request = NewSignal<MrReleaseReq>();
  request->lid = lid;
  SendSignal(std::move(request), MR_MANAGE_PROCESS_ID);
}

}  // namespace dect
