// Segmented connectionless broadcasts. One is under way at a time: each segment waits for the confirmation
// of the one before, and the last confirmation frees the record and answers the requester.
#include "server/apps/messaging/broadcast.h"

#include <charconv>
#include <vector>

#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "proto/signal/iwu.h"
#include "server/apps/messaging/instance.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

constexpr size_t kSegmentData = 18;
constexpr size_t kMaxSegments = 15;  // the count shares the header octet with the number
constexpr uint8_t kMaxRepeat = 5;
constexpr uint8_t kReducedRepeat = 3;
constexpr uint8_t kPpStatusRepeat = 4;
constexpr size_t kMaxReceiverId = 12;
constexpr unsigned kMaxGroup = 255;
constexpr size_t kMaxSmsText = 80;
constexpr size_t kMaxCallBack = 30;

enum Discriminator : uint8_t { kPpStatusClms = 218, kExtenHwClms = 220, kSmsClms = 222 };

struct MultiClmsState {
  bool free = true;
  std::vector<Bytes> segments;  // each with its header octet, but for a fixed broadcast's one
  size_t next = 0;
  bool reply = false;
  EmdOrigin requester;
  uint8_t type = kMsfToAll;
  std::string receiver_id;
  std::string second_text;
  uint8_t repeat = 0;
  uint8_t discriminator = 0;
  bool fixed = false;  // addressed as below, and its discriminator is the application's
  uint16_t address = ClmsReq::kAllHandsets;
  SubEvent primitive = CLMS_ALL_req;
};

MultiClmsState& multi_clms() {
  static MultiClmsState state;
  return state;
}

struct PpStatusBroadcast {
  Timer timer;
  Timer delay_timer;
  Ppid highest = 0;
  uint16_t mask = 0;
  uint16_t window = 0;
  std::chrono::milliseconds interval{};
  std::chrono::milliseconds retry = 150ms;
  bool enhanced = false;
};

PpStatusBroadcast& pp_status() {
  static PpStatusBroadcast broadcast;
  return broadcast;
}

// The group's number, or nothing when it is not one.
std::optional<unsigned> GroupNumber(std::string_view id) {
  unsigned group = 0;
  const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), group);
  if (error != std::errc{} || end != id.data() + id.size()) return std::nullopt;
  return group;
}

void SendClms(SubEvent primitive, uint16_t address, uint8_t repeat, uint8_t discriminator, ByteView data) {
  auto request = NewSignal<ClmsReq>(data);
  request->address = address;
  request->repeat_count = repeat;
  request->length = static_cast<uint8_t>(data.size() + 1);
  request->discriminator = discriminator;
  SendSignal(std::move(request), IWU_PROCESS_ID, IWU_PRIMITIVE, primitive);
}

void SendSegment() {
  MultiClmsState& clms = multi_clms();
  const Bytes& segment = clms.segments[clms.next];
  if (clms.fixed) return SendClms(clms.primitive, clms.address, clms.repeat, clms.discriminator, segment);
  uint8_t discriminator = clms.discriminator;
  if (clms.next > 0) {
    if (discriminator != kPpStatusClms && discriminator != kExtenHwClms && discriminator != kSmsClms) {
      TracePrint(2, "", "send_one_of_multi_clms: wrong discriminator %d \n", discriminator);
      return;
    }
    ++discriminator;
  }
  uint16_t address = ClmsReq::kAllHandsets;
  SubEvent primitive = CLMS_ALL_req;
  if (clms.type == kMsfToGroup) {
    const auto group = GroupNumber(clms.receiver_id).value_or(kMaxGroup + 1);
    if (group > kMaxGroup) {
      TracePrint(2, "", "send_one_of_multi_clms: group number too high %d \n", group);
      return;
    }
    address = static_cast<uint16_t>(ClmsReq::kFirstGroup + group);
    primitive = CLMS_GROUP_req;
  } else if (clms.type != kMsfToAll) {
    TracePrint(2, "", "send_one_of_multi_clms: wrong brodacast_type %d \n", clms.type);
    return;
  }
  SendClms(primitive, address, clms.repeat, discriminator, segment);
  AddCallSetupToStatistics(0, CallType::kBroadcast, CallDirection::kIncoming);
}

// Cuts the data: the first segment starts with `head`, and every one with its header octet.
std::optional<std::vector<Bytes>> Segments(ByteView data) {
  const size_t count = std::max<size_t>(1, (data.size() + kSegmentData - 1) / kSegmentData);
  if (count > kMaxSegments) return std::nullopt;
  std::vector<Bytes> segments;
  for (size_t k = 0; k < count; ++k) {
    const ByteView part =
        data.subspan(k * kSegmentData, std::min(kSegmentData, data.size() - k * kSegmentData));
    Bytes segment{static_cast<uint8_t>(count << 4 | (k + 1))};
    segment.insert(segment.end(), part.begin(), part.end());
    segments.push_back(std::move(segment));
  }
  return segments;
}

// True when the broadcast is on its way; the requester has its answer otherwise.
bool Start(const EmdOrigin& requester, const ClmsRequest& request, uint8_t discriminator, ByteView data,
           const char* name) {
  MultiClmsState& clms = multi_clms();
  if (request.receiver_type == kMsfToHandset) return false;  // a dialogue serves one handset
  if (request.receiver_type == kMsfToGroup) {
    const auto group = GroupNumber(request.receiver_id).value_or(kMaxGroup + 1);
    if (group > kMaxGroup) {
      TracePrint(2, "", "send_one_of_multi_clms: group number too high %d \n", group);
      SendMsfClmsFixedCfm(requester, kClmsGroupOutOfRange, request.receiver_id);
      return false;
    }
  } else if (request.receiver_type != kMsfToAll) {
    TracePrint(2, "", "%s: Error in 'PP receiver ID type' = %d\n", name, request.receiver_type);
    return false;
  }
  if (!clms.free) {
    SendMsfClmsFixedCfm(requester, kClmsBusy, request.receiver_id.substr(0, 3));
    return false;
  }
  auto segments = Segments(data);
  if (!segments) {
    TracePrint(2, "", "%s: %zu octets need more than %zu segments\n", name, data.size(), kMaxSegments);
    SendMsfClmsFixedCfm(requester, kClmsInvalid, request.receiver_id);
    return false;
  }
  uint8_t repeat = request.repeat;
  if (repeat > kMaxRepeat) {
    repeat = kReducedRepeat;
    TracePrint(3, "", "%s: repeat reduced to %d times \n", name, repeat);
  }
  clms = {.free = false,
          .segments = std::move(*segments),
          .next = 0,
          .reply = true,
          .requester = requester,
          .type = request.receiver_type,
          .receiver_id = request.receiver_id,
          .repeat = repeat,
          .discriminator = discriminator};
  SendSegment();
  return true;
}

// Receiver type, receiver id and the second text; nothing when they are not there.
bool ReadReceiver(wire::Reader& in, ClmsRequest& clms) {
  clms.receiver_type = in.u8();
  clms.receiver_id = std::string{in.text().substr(0, kMaxReceiverId)};
  in.text();
  return in.ok();
}

const char* ReceiverText(const ClmsRequest& clms, std::string& buffer) {
  buffer = clms.receiver_type == kMsfToHandset ? "one PP - Local No: " + clms.receiver_id + " "
           : clms.receiver_type == kMsfToGroup ? "a group of PP - group no: " + clms.receiver_id + " "
                                               : "all PPs ";
  return buffer.c_str();
}

bool HasText(uint8_t action) { return action == 1 || action == 2 || action == 3 || action == 6; }

// For many handsets the texts of an SMS go counted, and cut to what a broadcast carries.
Bytes CountTexts(ByteView data, size_t head) {
  wire::Reader in{data};
  wire::Writer out;
  out.bytes(in.bytes(head));
  const std::string_view text = in.text();
  const std::string_view call_back = in.text();
  out.u8(static_cast<uint8_t>(std::min(text.size(), kMaxSmsText))).chars(text.substr(0, kMaxSmsText));
  if (!call_back.empty()) {
    out.u8(static_cast<uint8_t>(std::min(call_back.size(), kMaxCallBack)));
    out.chars(call_back.substr(0, kMaxCallBack));
  }
  out.bytes(in.rest());
  return out.ToBytes();
}

// The fields of an SMS request, as far as its action has them.
void TraceSms(const ClmsRequest& clms, ByteView data) {
  wire::Reader in{data};
  const uint16_t id = in.le16();
  const uint8_t action = in.u8();
  const uint8_t response = in.u8();
  const uint8_t led = in.u8();
  const uint8_t icon = in.u8();
  const uint8_t colour = in.u8();
  const uint8_t spec = in.u8();
  std::string receiver;
  TracePrint(3, "", "SMSSetupReq received for %s (repeat=%d) Message ID: %d/%02Xh \n",
             ReceiverText(clms, receiver), clms.repeat, id, id);
  TracePrint(3, "",
             "Action: %xh, response enable: %xh, LED control: %xh, Icon number %xh, colour control: %xh, "
             "(Priority: %xh ; Colour: %xh) setup spec 1: %xh \n",
             action, response, led, icon, colour, colour >> 4, colour & 0x0F, spec);
  if (SmsHeadLength(action) < sizeof(SmsHead)) return;
  const uint8_t tone = in.u8();
  const uint8_t pattern = in.u8();
  const uint8_t volume = in.u8();
  const uint8_t alert_timeout = in.u8();
  const uint8_t display_timeout = in.u8();
  TracePrint(
      3, "",
      "alert tone: %xh, alert pattern: %xh, alert volume: %xh, alert timeout: %d * 0.5 sec, display timeout: "
      "%d * 0.5 sec \n",
      tone, pattern, volume, alert_timeout, display_timeout);
  const std::string text{in.text()};
  const std::string call_back{in.text()};
  TracePrint(3, "", "Display text:\"%s\" ", text.c_str());
  TracePrint(3, "", "%s  call back number: \"%s\" \n", "SMSSetupReq", call_back.c_str());
  if (in.remaining() > 0) {
    TracePrint(3, "", "%s  time stamp length %d \n", "SMSSetupReq", in.u8());
  } else {
    TracePrint(3, "", "%s  no time stamp \n", "SMSSetupReq");
  }
}

}  // namespace

std::optional<ClmsRequest> ParseSmsSetupReq(const EmdMessage& request) {
  if (request.payload.size() <= 7) {
    TracePrint(3, "", "MSF Event SMSSetupReq received, but length is too short \n");
    return std::nullopt;
  }
  wire::Reader in{request.payload};
  ClmsRequest clms;
  if (!ReadReceiver(in, clms) || clms.receiver_type > kMsfToGroup) {
    TracePrint(3, "", "MSF Event SMSSetupReq received, but error in PP receiver ID type(%d)! \n",
               clms.receiver_type);
    return std::nullopt;
  }
  if (clms.receiver_type == kMsfToAll && !clms.receiver_id.empty())
    TracePrint(3, "", "MSF Event SMSSetupReq received for all PP, so why insert PP receiver ID ?\n");
  clms.repeat = in.u8();
  const ByteView data = in.rest();
  wire::Reader fields{data};
  fields.skip(2);
  const uint8_t action = fields.u8();
  if (IsMsfTraceEnabled()) TraceSms(clms, data);
  const size_t head = SmsHeadLength(action);
  if (HasText(action) && clms.receiver_type != kMsfToHandset && data.size() >= head) {
    clms.data = CountTexts(data, head);
  } else {
    clms.data = wire::ToBytes(data);
  }
  return clms;
}

std::optional<ClmsRequest> ParseExtenHwReq(const EmdMessage& request) {
  if (request.payload.size() <= 5) {
    TracePrint(3, "", "MSF Event ExtenHwReq received, but length is too short \n");
    return std::nullopt;
  }
  wire::Reader in{request.payload};
  ClmsRequest clms;
  if (!ReadReceiver(in, clms) || clms.receiver_type > kMsfToGroup) {
    TracePrint(3, "", "MSF Event ExtenHwReq received, but error in PP receiver ID type! \n");
    return std::nullopt;
  }
  if (clms.receiver_type == kMsfToAll && !clms.receiver_id.empty())
    TracePrint(3, "", "MSF Event ExtenHwReq received for all PP, so why insert PP receiver ID ?\n");
  clms.repeat = in.u8();
  clms.data = wire::ToBytes(in.rest());
  if (IsMsfTraceEnabled()) {
    std::string receiver;
    wire::Reader fields{clms.data};
    const uint8_t element = fields.u8();
    const uint8_t action = fields.u8();
    TracePrint(3, "", "ExtenHwReq received for %s (repeat=%d) hardware element: %x, action:%x \n",
               ReceiverText(clms, receiver), clms.repeat, element, action);
  }
  return clms;
}

void StartSmsClms(const EmdMessage& request, ClmsRequest clms) {
  Start(request.origin, clms, kSmsClms, clms.data, "SMSSetupReq");
}

void StartExtenHwClms(const EmdMessage& request, ClmsRequest clms) {
  // The element, the action and the length of the data behind them, which the request does not give.
  wire::Reader in{clms.data};
  const uint8_t element = in.u8();
  const uint8_t action = in.u8();
  const ByteView rest = in.rest();
  wire::Writer data;
  data.u8(element).u8(action).u8(static_cast<uint8_t>(rest.size())).bytes(rest);
  Start(request.origin, clms, kExtenHwClms, data.view(), "ExtenHwReq");
}

bool StartPpStatusClms(uint8_t code, uint16_t mask, uint16_t window, ByteView data) {
  MultiClmsState& clms = multi_clms();
  if (!clms.free) return false;
  wire::Writer all;
  all.u8(code).le16(mask).le16(window).bytes(data);
  auto segments = Segments(all.view());
  if (!segments) return false;
  clms = {.free = false,
          .segments = std::move(*segments),
          .reply = false,
          .type = kMsfToAll,
          .repeat = kPpStatusRepeat,
          .discriminator = kPpStatusClms};
  SendSegment();
  return true;
}

void OnClmsSegmentSent() {
  AddCallReleaseToStatistics(0, CallType::kBroadcast);
  MultiClmsState& clms = multi_clms();
  if (clms.free) return;
  if (++clms.next < clms.segments.size()) return SendSegment();
  const bool reply = clms.reply;
  const EmdOrigin requester = clms.requester;
  const std::string receiver = clms.type == kMsfToAll ? std::string{} : clms.receiver_id;
  clms = {};
  if (reply) SendMsfClmsFixedCfm(requester, kClmsSent, receiver);
}

namespace {

constexpr size_t kMaxFixedData = 19;
constexpr size_t kMaxSecondText = 3;
constexpr size_t kMaxBusyReceiverId = 24;

bool IsTextDiscriminator(uint8_t d) { return d >= 0x80 && d <= 0x8F; }
bool IsDataDiscriminator(uint8_t d) { return (d >= 0xD0 && d <= 0xDF) || (d >= 0xE0 && d <= 0xEF); }

void TraceFixed(const MultiClmsState& clms) {
  std::string data;
  for (const uint8_t octet : clms.segments.front()) {
    data += IsDataDiscriminator(clms.discriminator) ? Format(" %02X", octet)
                                                    : std::string(1, static_cast<char>(octet));
  }
  if (IsTextDiscriminator(clms.discriminator)) data = " " + data;
  TracePrint(3, "", "MSFClmsFixedReq rec. id '%s', type: %d, repeat %d, discrim: %d, data/text:'%s'\n",
             clms.receiver_id.c_str(), clms.type, clms.repeat, clms.discriminator, data.c_str());
}

bool IsValidFixed(const MultiClmsState& clms) {
  return clms.type <= kMsfToGroup && clms.repeat <= kMaxRepeat &&
         (IsTextDiscriminator(clms.discriminator) || IsDataDiscriminator(clms.discriminator)) &&
         clms.segments.front().size() <= kMaxFixedData && clms.receiver_id.size() <= kMaxReceiverId &&
         clms.second_text.size() <= kMaxSecondText;
}

}  // namespace

void HandleMsfClmsFixedReq(const EmdMessage& request) {
  MultiClmsState& clms = multi_clms();
  wire::Reader in{request.payload};
  const uint8_t type = in.u8();
  const std::string_view receiver_id = in.text();
  if (!clms.free)
    return SendMsfClmsFixedCfm(request.origin, kClmsBusy, receiver_id.substr(0, kMaxBusyReceiverId));
  clms.type = type;
  clms.receiver_id = std::string{receiver_id.substr(0, kMaxReceiverId)};
  clms.second_text = std::string{in.text().substr(0, kMaxSecondText)};
  clms.repeat = in.u8();
  clms.discriminator = in.u8();
  const ByteView data = IsDataDiscriminator(clms.discriminator) ? in.rest() : wire::AsBytes(in.text());
  clms.segments = {wire::ToBytes(data.first(std::min(data.size(), kMaxFixedData)))};
  TraceFixed(clms);
  if (!IsValidFixed(clms)) return SendMsfClmsFixedCfm(request.origin, kClmsInvalid, clms.receiver_id);
  switch (clms.type) {
    case kMsfToAll:
      clms.address = ClmsReq::kAllHandsets;
      clms.primitive = CLMS_ALL_req;
      break;
    case kMsfToHandset: {
      Ppid ppid = kNoPpid;
      if (db_match_LocalNo(clms.receiver_id, &ppid) != NumberMatch::kExact)
        return SendMsfClmsFixedCfm(request.origin, kClmsUnknownUser, clms.receiver_id);
      clms.address = ppid;
      clms.primitive = CLMS_HANDSET_req;
      break;
    }
    default: {
      const auto group = GroupNumber(clms.receiver_id).value_or(kMaxGroup + 1);
      if (group > kMaxGroup)
        return SendMsfClmsFixedCfm(request.origin, kClmsGroupOutOfRange, clms.receiver_id);
      clms.address = static_cast<uint16_t>(ClmsReq::kFirstGroup + group);
      clms.primitive = CLMS_GROUP_req;
      break;
    }
  }
  clms.free = false;
  clms.fixed = true;
  clms.next = 0;
  clms.requester = request.origin;
  clms.reply = true;
  SendSegment();
  AddCallSetupToStatistics(0, CallType::kBroadcast, CallDirection::kIncoming);
  AddMsfEventToStatistics(kNoPpid, MsfEventType::kClmsFixed, true);
}

void SendMsfClmsFixedCfm(const EmdOrigin& requester, uint8_t code, std::string_view receiver_id) {
  SendEmd(requester, EMD_FROM_APP_SS, MsfEvent, MSF_CLMSFIXED_cfm,
          wire::Writer{}.u8(code).text(receiver_id).view());
  TracePrint(3, "", "MSFClmsFixedCfm with error code: %d\n", code);
}

void StartPpStatusBroadcast(bool enhanced) {
  struct Row {
    Ppid highest;
    std::chrono::milliseconds interval;
    uint16_t mask;
  };
  // clang-format off
  static constexpr Row kPlain[] = {
      {32,   35000ms, 3},
      {128,  30000ms, 7},
      {512,  25000ms, 15},
      {2048, 20000ms, 31},
      {kMaxPpid, 15000ms, 63},
  };
  static constexpr Row kEnhanced[] = {
      {64,   30000ms, 3},
      {256,  25000ms, 7},
      {1024, 20000ms, 15},
      {kMaxPpid, 15000ms, 31},
  };
  // clang-format on
  PpStatusBroadcast& broadcast = pp_status();
  broadcast.highest = db_get_highest_PPID();
  broadcast.window = 0;
  broadcast.retry = 150ms;
  broadcast.enhanced = enhanced;
  const std::span<const Row> rows = enhanced ? std::span<const Row>{kEnhanced} : std::span<const Row>{kPlain};
  const Row* row = &rows.back();
  for (const Row& candidate : rows) {
    if (broadcast.highest <= candidate.highest) {
      row = &candidate;
      break;
    }
  }
  broadcast.interval = row->interval;
  broadcast.mask = row->mask;
  if (!broadcast.timer) broadcast.timer = NewTimer(APP_SS_PROCESS_ID, kPpStatusBroadcastTimer);
  StartTimer(broadcast.timer, broadcast.interval);
}

void PpStatusBroadcastStep() {
  constexpr uint8_t kPpStatusReadReq = 3;
  PpStatusBroadcast& broadcast = pp_status();
  if (!StartPpStatusClms(kPpStatusReadReq, broadcast.mask, broadcast.window, {}))
    return StartTimer(broadcast.timer, broadcast.retry);
  if (broadcast.window == broadcast.mask) return;  // every window has had its turn
  ++broadcast.window;
  StartTimer(broadcast.timer, broadcast.interval);
}

void StartPpStatusBroadcastDelayed() {
  constexpr auto kDelay = 180000ms;
  PpStatusBroadcast& broadcast = pp_status();
  if (!broadcast.delay_timer) broadcast.delay_timer = NewTimer(APP_SS_PROCESS_ID, kPpStatusDelayTimer);
  StartTimer(broadcast.delay_timer, kDelay);
}

}  // namespace app_ss
