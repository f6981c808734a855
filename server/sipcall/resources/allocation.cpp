// Channels: choosing a media resource for one, and getting each of them back whatever happens.
#include <algorithm>

#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

using namespace mr_link;

constexpr double kScoreOfNoLoad = 1 << 28;
constexpr int64_t kRemoteBonus = 1 << 29;  // more than any load can take away

// A media resource may report this bit with a channel's codecs; it is no codec of a call.
constexpr uint32_t kNoCallCodec = 0x400;

struct Refusal {
  int level;
  const char* text;
};

Refusal MediaStatusText(uint32_t status) {
  // clang-format off
  switch (status) {
    case kMrNoChannels:         return {kLogNotice,  "No available channels on Media Resource"};
    case kMrCodecUnavailable:   return {kLogNotice,  "No matching codecs on Media Resource"};
    case kMrInvalidArgument:    return {kLogWarning, "Invalid argument allocating Media Resource"};
    case kMrNoBandwidth:        return {kLogNotice,  "No Bandwidth available"};
    case kMrConnectivityFailed: return {kLogNotice,  "Connectivity check failed"};
    case kMrTimeout:            return {kLogNotice,  "Timeout allocating Media Resource"};
    default:                    return {status == kMrUnknownError ? kLogWarning : kLogError,
                                        "Unknown error allocating Media Resource"};
  }
  // clang-format on
}

MrLid LidOf(const MediaResourceEntry& entry, const MrChannelEntry& channel) {
  return entry.number() * kChannelsPerMediaResource + (&channel - entry.channels.data());
}

uint32_t Lid2QBPLid(const MediaResourceEntry& entry, const MrChannelEntry& channel) {
  return uint32_t{entry.shelf_and_card()} << 16 | channel.resource_id;
}

MediaResourceEntry* Choose(uint32_t codecs) {
  const std::vector<MediaResourceEntry*> running = RunningResources();
  MediaResourceEntry* best = nullptr;
  int64_t best_score = -1;
  for (MediaResourceEntry* entry : running) {
    if (!(entry->codecs & codecs) || entry->free_channels == 0 || entry->switch_load >= 1) continue;
    const int64_t score = static_cast<int64_t>((1.0 - entry->switch_load) * kScoreOfNoLoad) +
                          (MrIsLocal(*entry) ? 0 : kRemoteBonus);
    if (score <= best_score) continue;
    best = entry;
    best_score = score;
  }
  if (running.empty()) {
    LogMessage(kLogNotice, "No Mediaresources connected");
  } else if (!best) {
    LogMessage(kLogNotice, "No free channels on %zu connected Mediaresources.", running.size());
  }
  return best;
}

MediaResource__STUN* TurnToPb(pb::Arena& arena, const MrTurnRecord& turn) {
  auto& stun = arena.New(media_resource__stun__init);
  stun.addresses = arena.Array<MediaResource__SockAddr*>(2);
  for (const SockAddr& server : {turn.server, turn.second_server})
    stun.addresses[stun.n_addresses++] = SockAddrToPb(arena, server);
  stun.username = arena.TextUnlessEmpty(turn.username.view());
  stun.password = arena.TextUnlessEmpty(turn.password.view());
  return &stun;
}

bool SendAllocateReq(MediaResourceEntry& entry, const MrAllocateReq& request) {
  pb::Arena arena;
  auto& message = arena.New(media_resource__allocate_req__init);
  PB_SET(message, context, request.context.value());
  PB_SET(message, rfp_send_key, arena.Data(request.rfp_send_key));
  PB_SET(message, rfp_recv_key, arena.Data(request.rfp_recv_key));
  PB_SET(message, self_location, request.self_location.value());
  PB_SET(message, bandwidth_management, request.bandwidth_management);
  PB_SET(message, tos, request.tos.value());
  PB_SET(message, vlan_cos, request.vlan_cos.value());
  PB_SET(message, codecs, request.codecs.value());
  PB_SET(message, rx_gain, request.rx_gain);
  PB_SET(message, direction, request.direction);
  message.stun = TurnToPb(arena, request.turn);
  message.cname = arena.TextUnlessEmpty(request.cname.view());
  message.rfp_address = SockAddrToPb(arena, request.rfp_address);
  return MrSendMessage(entry, kAllocateReq, message.base);
}

void SendFreeReq(MediaResourceEntry& entry, MrLid lid, uint32_t resource_id) {
  MediaResource__FreeReq message = MEDIA_RESOURCE__FREE_REQ__INIT;
  PB_SET(message, context, lid);
  PB_SET(message, resource_id, resource_id);
  MrSendMessage(entry, kFreeReq, message.base);
}

void Refuse(uint32_t context, uint32_t status) {
  auto cfm = NewSignal<MrAllocateCfm>();
  cfm->context = context;
  cfm->status = status;
  cfm->lid = cfm->backplane_address = kNoMrLid;
  SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
}

// The RTP address stays empty: HL_ME takes a channel's from the first candidate of MR_SESSION_NEW_cfm.
void Grant(MediaResourceEntry& entry, MrChannelEntry& channel, const MediaResource__AllocateCfm& message) {
  channel = {.state = MrChannelEntry::kAllocated, .resource_id = message.resource_id};
  auto cfm = NewSignal<MrAllocateCfm>();
  cfm->context = message.context;
  cfm->lid = LidOf(entry, channel);
  cfm->codecs = message.codecs & ~kNoCallCodec;
  cfm->backplane_address = Lid2QBPLid(entry, channel);
  SendSignal(std::move(cfm), HL_ME_PROCESS_ID);
}

}  // namespace

Channel FindChannel(const Signal& request, MrLid lid, const char* primitive, const char* purpose) {
  if (lid >= kMrLidCount) {
    LogMessage(kLogCritical, "%s Invalid Lid: %d", primitive, static_cast<int>(lid));
    return {};
  }
  MediaResourceEntry& resource = manager().resources[lid / kChannelsPerMediaResource];
  MrChannelEntry& channel = resource.channels[lid % kChannelsPerMediaResource];
  if (channel.state != MrChannelEntry::kAllocated) {
    LogMessage(kLogError, "%s lid(%u) not in use, state=%d", purpose, lid, channel.state);
    return {};
  }
  if (!resource.running()) {
    LogMessage(kLogCritical, "S/E error. MR:%u State:%u, Event:%02xh, SubEvent:%02xh.", resource.number(),
               resource.info.state.value(), request.event(), request.sub_event());
    return {};
  }
  return {&resource, &channel};
}

MrChannelEntry* OwnChannel(MediaResourceEntry& entry, MrLid lid) {
  return lid / kChannelsPerMediaResource == entry.number() ? &entry.channels[lid % kChannelsPerMediaResource]
                                                           : nullptr;
}

void OnAllocateReq(const Signal& signal) {
  const auto* request = signal.As<MrAllocateReq>();
  if (!request) return;
  MediaResourceEntry* entry = Choose(request->codecs);
  if (!entry || !SendAllocateReq(*entry, *request)) return Refuse(request->context, kMrNoChannels);
  --entry->free_channels;
  entry->allocations.insert(request->context);
}

void OnAllocateCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__allocate_cfm__unpack, body, "ALLOCATE_CFM",
                               [](const auto& m) { return m.has_context && m.has_status; });
  if (!message) return;
  const uint32_t status = pb::NumberOf(message->status);
  if (!entry.allocations.extract(message->context)) {
    LogMessage(kLogError, "MR%u: Allocation %u was not asked for", entry.number(), message->context);
    if (status == kMrSuccess) SendFreeReq(entry, kNoMrLid, message->resource_id);
    return;
  }
  if (status == kMrSuccess) {
    // There is one: no more are asked for than are free.
    return Grant(entry,
                 *std::find_if(entry.channels.begin(), entry.channels.end(),
                               [](const auto& channel) { return channel.state == MrChannelEntry::kFree; }),
                 *message);
  }
  ++entry.free_channels;
  const Refusal refusal = MediaStatusText(status);
  LogMessage(refusal.level, "MR%u: %s", entry.number(), refusal.text);
  if (status == kMrNoChannels) ReportToMonitor(entry, MONITOR_MR_FULL_ind);
  Refuse(message->context, status);
}

void OnReleaseReq(const Signal& signal) {
  const auto* request = signal.As<MrReleaseReq>();
  const Channel channel =
      request ? FindChannel(signal, request->lid, "MR_RELEASE_req", "Release") : Channel{};
  if (!channel) return;
  channel.entry->state = MrChannelEntry::kReleasePending;
  SendFreeReq(*channel.resource, request->lid, channel.entry->resource_id);
}

void OnFreeCfm(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__free_cfm__unpack, body, "FREE_CFM",
                               [](const auto& m) { return m.has_context; });
  MrChannelEntry* channel = message ? OwnChannel(entry, message->context) : nullptr;
  if (!channel || channel->state != MrChannelEntry::kReleasePending) return;
  *channel = {};
  ++entry.free_channels;
}

void OnSwitchLoadInd(MediaResourceEntry& entry, ByteView body) {
  const auto message = Receive(media_resource__switch_load_ind__unpack, body, "SWITCH_LOAD_IND",
                               [](const auto& m) { return m.has_switch_load && m.switch_load >= 0; });
  if (!message) return;
  entry.switch_load = message->switch_load;
  entry.max_switch_load = std::max(entry.max_switch_load, entry.switch_load);
  LogMessage(kLogDebug, "Switch load changed for media resource:%u NewLoad:%f", entry.number(),
             entry.switch_load);
}

void LoseChannels(MediaResourceEntry& entry) {
  for (MrChannelEntry& channel : entry.channels) {
    if (std::exchange(channel, {}).state == MrChannelEntry::kFree) continue;
    auto ind = NewSignal<MrChannelLostInd>();
    ind->lid = LidOf(entry, channel);
    SendSignal(std::move(ind), HL_ME_PROCESS_ID);
  }
  for (const uint32_t context : std::exchange(entry.allocations, {})) Refuse(context, kMrNoChannels);
  for (const auto& [context, session] : std::exchange(entry.session_frees, {}))
    SendSessionFreeCfm(context, session);
}

}  // namespace mr
