/*
 * Turns the counters behind statistics() into answer payloads. The Write functions append untagged
 * fields in a fixed order, so that order is the format, and a field added in the middle shifts
 * what follows. The Answer functions send their messages themselves, because one request can take
 * several. A PPID or an RFP number above the range reads as zero counters instead of failing the
 * request.
 */
#include "server/core/statistics/answers.h"

#include <algorithm>

#include "lib/qsf/text.h"
#include "server/admin/admin.h"
#include "server/core/statistics/counters.h"
#include "server/core/trace.h"
#include "server/rfp/rfp.h"

namespace core {
namespace {

using wire::Reader;
using wire::Writer;

// Bounds the whole payload of WriteHandsetBlock, its count byte included.
constexpr size_t kMaxHandsetBlock = 984;
constexpr uint8_t kMaxReportedRecords = 5;
constexpr size_t kReportedTextSize = 25;
constexpr size_t kMaxListRecords = 20;
// The 2 bytes of the neighbour and two counters of 4, as WriteHandovers writes them. It has to
// change with that record, or the check for room goes wrong.
constexpr size_t kHandoverRecordSize = 10;
// A reason of 2 bytes and a counter of 4.
constexpr size_t kReasonRecordSize = 6;
constexpr uint8_t kRfpPoweredDown = 2;

// The MSF release reasons between these two are not in use, and the answer leaves them out.
constexpr size_t kLastLowMsfReason = 128;
// The counters from here to the end of the array follow directly on that of reason 128, without a
// gap, so a reader has to know both limits.
constexpr size_t kFirstHighMsfReason = 208;

// 19 characters, so that it fills the answers' fields of 20 bytes.
std::string TimeText(std::chrono::milliseconds time) { return FormatLocalTime("%d-%m-%Y %H:%M:%S", time); }

// The start of the counting period comes first, then the present time, so a reader can tell what
// span the counters cover.
void WriteTimes(Writer& out) { out.text(TimeText(statistics().reset_time)).text(TimeText(GetTime())); }

void WriteWords(Writer& out, std::span<const uint32_t> words) {
  for (const uint32_t word : words) out.le32(word);
}

void WriteWords(Writer& out, std::initializer_list<uint32_t> words) { WriteWords(out, std::span{words}); }

void WriteActivity(Writer& out, const Activity& activity) {
  WriteWords(out, {activity.current, activity.max_simultaneous, activity.finished});
}

// The result is a reference, so the zero counters for a PPID above kMaxPpid have to be static to
// outlive the call.
const HandsetCounters& CountersOfHandset(Ppid ppid) {
  static const HandsetCounters kNone;
  return ppid <= kMaxPpid ? statistics().handset(ppid) : kNone;
}

const RfpRecord& RecordOfRfp(RfpNo rfp) {
  static const RfpRecord kNone;
  return rfp < kRfpCount ? statistics().rfp(rfp) : kNone;
}

// The length varies with the two texts. WriteHandsetBlock therefore puts a length in front of this
// data, while WriteHandset has it at the end of its payload and needs none.
void WriteHandsetData(Writer& out, Ppid ppid) {
  const HandsetUser user = UserOfHandset(ppid);
  const HandsetCounters& c = CountersOfHandset(ppid);
  // SIP responses are kept by user and not by handset. A handset whose user id is 0 gets zeros
  // without a lookup.
  const SipResponses sip = user.id != 0 ? statistics().sip_responses[user.id] : SipResponses{};
  out.text(user.number).text(user.name);
  // clang-format off
  WriteWords(out, {c.calls.incoming, c.calls.outgoing,
                   c.handovers.completed, c.handovers.cancelled,
                   c.dropped.incoming, c.dropped.outgoing,
                   c.ended_for_missing_encryption, c.without_encryption, c.authentication_failures,
                   c.traffic_seconds,
                   c.messages.incoming, c.messages.outgoing,
                   c.alarm_keys, c.hardware_alarms,
                   c.text_calls.incoming, c.text_calls.outgoing,
                   c.subscriptions, c.location_registrations,
                   sip.ok, sip.other,
                   c.not_found, c.detached, c.not_answered, c.answered_elsewhere});
  // clang-format on
}

// Number and name go out in fields of fixed size here, unlike in WriteHandsetData, so records can
// follow one another without a length.
void WriteReported(Writer& out, Ppid ppid) {
  const HandsetUser user = UserOfHandset(ppid);
  FixedText<kReportedTextSize> number{};
  FixedText<kReportedTextSize> name{};
  number = user.number;
  name = user.name;
  out.le16(ppid).record(number).record(name);
  WriteWords(out, CountersOfHandset(ppid).reported);
}

// The meaning depends on the kind of RFP: a wired one gives the state of its line, an IP one just
// 0 or 1 for connected.
uint8_t StatusOfRfp(RfpNo rfp) {
  if (rfp >= kRfpCount) return 0;
  return rfp < kWiredRfpCount ? GetLineRfpState(rfp) : static_cast<uint8_t>(IsIpRfpConnected(rfp));
}

void WriteRfpHead(Writer& out, RfpNo rfp) {
  WriteTimes(out);
  // The number of active connections has one byte, so 300 would go out as 255 instead of wrapping
  // to 44.
  out.le16(rfp).u8(StatusOfRfp(rfp)).u8(std::min<uint32_t>(RecordOfRfp(rfp).active, UINT8_MAX));
}

// The busiest neighbours first, because the web pages show only the first ten.
void WriteHandovers(Writer& out, const Handovers& sum, const std::map<RfpNo, Handovers>& by_neighbour) {
  WriteWords(out, {sum.completed, sum.cancelled});
  std::vector<std::pair<RfpNo, Handovers>> sorted{by_neighbour.begin(), by_neighbour.end()};
  // Neighbours with equal totals keep the map's order, by rising RFP number, so repeated answers
  // do not shuffle them.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.completed + a.second.cancelled > b.second.completed + b.second.cancelled;
  });
  for (const auto& [neighbour, counts] : sorted) {
    // Because of the sorting, what is cut off are the neighbours with the fewest handovers. The
    // sum was written before and is not affected.
    if (out.size() + kHandoverRecordSize > kMaxEmdPayload) break;
    out.le16(neighbour).le32(counts.completed).le32(counts.cancelled);
  }
}

// Sends the records of a list in as many answers as they need; the last is flagged, even when it is empty.
class ListAnswer {
 public:
  // Only a reference to the request is kept, so it must outlive this object.
  explicit ListAnswer(const EmdMessage& request) : request_(request) {}

  // Sends what has been collected before a record that would break a limit, and so starts the next
  // message with that record. With 45 short records, the 21st and the 41st each send 20, and
  // Finish sends the last 5.
  void Add(const Writer& record) {
    if (count_ == kMaxListRecords || kHeadSize + records_.size() + record.size() > kMaxEmdPayload)
      Send(false);
    records_.bytes(record.view());
    ++count_;
  }

  // Has to be called once after the last Add. Without it the remaining records are lost and the
  // receiver gets no message with the flag.
  void Finish() { Send(true); }

 private:
  // The time with its terminator takes 20 bytes and the flag one. It has to match what Send writes
  // ahead of the records.
  static constexpr size_t kHeadSize = 21;

  void Send(bool last) {
    Writer out;
    out.text(TimeText(GetTime())).u8(last).bytes(records_.view());
    SendEmdAnswer(request_, EMD_FROM_STATISTICS, out.view());
    records_ = {};
    count_ = 0;
  }

  const EmdMessage& request_;
  Writer records_;
  size_t count_ = 0;
};

}  // namespace

void WriteSystemStatistics(Reader&, Writer& out) {
  const SystemActivities& going_on = statistics().activities;
  const SystemCounters& c = statistics().system;
  WriteTimes(out);
  WriteActivity(out, going_on.voice.incoming);
  out.le32(c.dropped.incoming);
  WriteActivity(out, going_on.voice.outgoing);
  out.le32(c.dropped.outgoing);
  WriteActivity(out, going_on.messaging.incoming);
  WriteActivity(out, going_on.messaging.outgoing);
  WriteActivity(out, going_on.broadcasts);
  for (const Activity& procedure : going_on.procedures) WriteActivity(out, procedure);
  // Voice time is split into whole days and a rest below one day: 25 hours go out as 1 day and
  // 3600 seconds.
  const auto voice_days = static_cast<uint32_t>(c.voice_time / 24h);
  const auto voice_seconds = static_cast<uint32_t>((c.voice_time % 24h).count());
  // clang-format off
  WriteWords(out, {c.handovers.completed, c.handovers.cancelled,
                   c.messages_refused, c.messages_without_receipt,
                   c.calls_not_found, c.calls_not_answered,
                   going_on.all_voice.max_simultaneous, going_on.all_messaging.max_simultaneous,
                   voice_days, voice_seconds,
                   c.calls_answered_elsewhere,
                   c.alarm_keys, c.hardware_alarms,
                   c.calls_to_detached, c.messages_to_detached,
                   c.ciphering_rejected, c.authentication_failures});
  // clang-format on
}

void WritePeriod(Reader&, Writer& out) { WriteTimes(out); }

void WriteReleaseReasons(Reader&, Writer& out) {
  for (const auto& [reason, count] : statistics().system.abnormal_release_reasons) {
    // The payload carries no count, so the reader gets no sign that reasons were left out here.
    if (out.size() + kReasonRecordSize > kMaxEmdPayload) break;
    out.le16(reason).le32(count);
  }
}

void WriteMsfStatistics(Reader&, Writer& out) {
  const std::span<const uint32_t> reasons = statistics().system.msf_release_reasons;
  WriteWords(out, statistics().system.msf_events);
  // The first part covers reasons 0 to 128, which is 129 counters, hence the + 1.
  WriteWords(out, reasons.first(kLastLowMsfReason + 1));
  WriteWords(out, reasons.subspan(kFirstHighMsfReason));
}

void WritePageTimes(Reader&, Writer& out) { WriteWords(out, statistics().system.page_times); }

// An unknown table, or a day or quarter out of range, fails the request before anything is looked
// up or written.
void WriteTraffic(Reader& in, Writer& out) {
  const uint8_t table = in.u8();
  const uint8_t day = in.u8();
  const uint8_t index = in.u8();
  if (table != kTrafficDayTable && table != kTrafficWeekTable) return in.Fail();
  // The day must be in range for the day table too, although OfDay does not use it; it is only
  // repeated in the answer.
  if (day >= kDaysPerWeek || index >= kQuartersPerDay) return in.Fail();
  Traffic& traffic = statistics().traffic;
  const Traffic::Quarter& quarter =
      table == kTrafficDayTable ? traffic.OfDay(index) : traffic.OfWeek(day, index);
  out.u8(table).u8(day).u8(index);
  WriteWords(out, quarter.latest);
  out.le32(quarter.times_included);
  WriteWords(out, quarter.total);
}

void WriteHandset(Reader& in, Writer& out) {
  const Ppid ppid = in.le16();
  WriteTimes(out);
  // The PPID is repeated as it was asked for, even when it is out of range and zero counters
  // follow.
  out.le16(ppid);
  WriteHandsetData(out, ppid);
}

// Packs as many handsets as fit, from the requested PPID upwards. PPIDs are consecutive, so a
// requester can go on at the first PPID plus the count. A start above the highest PPID gives a
// count of 0.
void WriteHandsetBlock(Reader& in, Writer& out) {
  uint8_t count = 0;
  // Holds the place of the count, which is known only after the loop and is then written over this
  // byte.
  out.u8(count);
  for (Ppid ppid = in.le16(), highest = HighestPpid(); ppid <= highest; ++ppid, ++count) {
    // Written on its own first, because its length goes in front of it in the record.
    Writer data;
    WriteHandsetData(data, ppid);
    Writer record;
    WriteTimes(record);
    record.le16(ppid).le16(static_cast<uint16_t>(data.size())).bytes(data.view());
    // A record goes in whole or not at all; the count does not include the one that stopped the
    // loop.
    if (out.size() + record.size() > kMaxHandsetBlock) break;
    out.bytes(record.view());
  }
  out.at(0).u8(count);
}

void WriteReportedByHandset(Reader& in, Writer& out) { WriteReported(out, in.le16()); }

void WriteReportedByHandsetBlock(Reader& in, Writer& out) {
  // Kept as int, so that a start beyond the highest PPID gives a negative difference, which the
  // next line turns into 0, and not a huge unsigned one.
  const int first = in.le16();
  const int left = std::max(HighestPpid() - first + 1, 0);
  const int count = std::min<int>(left, kMaxReportedRecords);
  // The first field is the PPID to ask for next, or 0 at the end. With 17 as the highest PPID, a
  // request from 10 gives five records and 15 as the next; the request from 15 gives three records
  // and 0.
  out.le16(left > count ? first + count : 0).u8(count);
  for (int i = 0; i < count; ++i) WriteReported(out, first + i);
}

// Covers the handovers that leave this RFP; WriteRfpExtended has the same head and covers those
// that arrive.
void WriteRfp(Reader& in, Writer& out) {
  const RfpNo rfp = in.le16();
  const RfpCounters& c = RecordOfRfp(rfp).counters;
  WriteRfpHead(out, rfp);
  WriteWords(out, {c.connections, c.times_busy, c.sync_errors, c.resets});
  WriteHandovers(out, c.handovers_out, c.handovers_to);
}

void WriteRfpExtended(Reader& in, Writer& out) {
  const RfpNo rfp = in.le16();
  const RfpCounters& c = RecordOfRfp(rfp).counters;
  WriteRfpHead(out, rfp);
  out.le32(c.dropped);
  WriteWords(out, c.busy_periods);
  WriteHandovers(out, c.handovers_in, c.handovers_from);
}

void WriteRfpExtra(Reader& in, Writer& out) {
  const RfpNo rfp = in.le16();
  const RfpRecord& record = RecordOfRfp(rfp);
  const RfpCounters& c = record.counters;
  const uint8_t status = StatusOfRfp(rfp);
  // Two flags come from one status: a powered-down RFP sets both, since its status is not 0
  // either. For an IP RFP, whose status is at most 1, the second stays 0.
  out.le16(rfp).u8(status != 0).u8(status == kRfpPoweredDown);
  WriteWords(out, {record.bad_data_periods, c.bad_data_power_downs, c.sync_errors, c.resets, c.connections,
                   c.dropped, c.handovers_out.completed, c.handovers_out.cancelled, c.max_simultaneous});
}

// Sends one message for each day of the week. None is flagged as the last; the day in the first
// byte tells them apart.
void AnswerErlang(const EmdMessage& request) {
  for (uint8_t day = 0; day < kDaysPerWeek; ++day) {
    Writer out;
    // The fill brings the head to 4 bytes, so the counters after it lie on multiples of 4.
    out.u8(day).fill(3, kUnset);
    for (size_t quarter = 0; quarter < kQuartersPerDay; ++quarter) {
      out.le32(statistics().traffic.OfWeek(day, quarter).Erlang());
    }
    SendEmdAnswer(request, EMD_FROM_STATISTICS, out.view());
  }
}

void AnswerActiveCalls(const EmdMessage& request) {
  ListAnswer list{request};
  for (const auto& [ppid, call] : statistics().active_calls) {
    const HandsetUser user = UserOfHandset(ppid);
    // Whole seconds, limited to what 16 bits hold: a call of 20 hours, 72000 seconds, is shown as
    // 65535.
    const auto seconds = static_cast<uint16_t>(std::min<int64_t>((GetClock() - call.start) / 1s, UINT16_MAX));
    Writer record;
    record.text(TimeText(call.established)).le16(seconds);
    record.text(call.direction == CallDirection::kIncoming ? "I" : "O").u8(user.line_type).u8(0);
    list.Add(record.text(user.number).text(user.name));
  }
  // Also sends the empty message that tells the requester there are no calls.
  list.Finish();
}

void AnswerAbnormalReleases(const EmdMessage& request) {
  ListAnswer list{request};
  for (const AbnormalRelease& release : statistics().abnormal_releases) {
    Writer record;
    record.text(TimeText(release.time)).text(release.user.number).text(release.user.name);
    list.Add(record.le16(release.ppid).le16(release.rfp).le16(release.reason).text(release.state));
  }
  list.Finish();
}

void TraceCallIssues() {
  Statistics& all = statistics();
  TracePrint(0, " ",
             "Call issues since %s: %u incoming and %u outgoing calls dropped, %u handovers cancelled\n",
             TimeText(all.reset_time).c_str(), all.system.dropped.incoming, all.system.dropped.outgoing,
             all.system.handovers.cancelled);
  for (Ppid ppid = 1; ppid <= kMaxPpid; ++ppid) {
    const HandsetCounters& c = all.handset(ppid);
    const uint32_t dropped = c.dropped.incoming + c.dropped.outgoing;
    // Unanswered calls and calls to detached handsets do not count as trouble, so a handset with
    // only those gets no line.
    if (dropped + c.not_found + c.authentication_failures == 0) continue;
    TracePrint(0, "p", ppid, "%u of %u calls dropped, %u times not found, %u authentication failures\n",
               dropped, c.calls.incoming + c.calls.outgoing, c.not_found, c.authentication_failures);
  }
  for (RfpNo rfp = 0; rfp < kRfpCount; ++rfp) {
    const RfpCounters& c = all.rfp(rfp).counters;
    // Sync errors and resets alone do not bring an RFP into this list.
    if (c.dropped + c.times_busy == 0) continue;
    TracePrint(0, "r", rfp, "RFP %03d (%03Xh): %u of %u connections dropped, %u times busy\n", rfp, rfp,
               c.dropped, c.connections, c.times_busy);
  }
}

}  // namespace core
