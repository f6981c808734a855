// The statistics pages: system counters, handsets, base stations with their handovers, active calls,
// abnormal releases and the media-resource cards.
#include <array>
#include <span>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

constexpr uint8_t kRfpStat_req = 0x20, kRfpStat_cfm = 0x21, kPpStat_req = 0x22, kPpStat_cfm = 0x23;
constexpr uint8_t kReleases_req = 0x26, kReleases_cfm = 0x27, kCalls_req = 0x28, kCalls_cfm = 0x29;
constexpr uint8_t kRfpStatMore_req = 0x30, kRfpStatMore_cfm = 0x31;
constexpr uint8_t kPpBlock_req = 0x44, kPpBlock_cfm = 0x45, kPpKept_req = 0x46, kPpKept_cfm = 0x47;
constexpr size_t kListRecords = 20;
constexpr size_t kHandoverRecords = 10, kHandoverRecord = 10;
constexpr size_t kKeptRecord = 164;

constexpr std::string_view kSystemCounters[] = {
    "ivcn",  "msivc",  "tivc",  "arivc", "ovcn",     "msovc",     "tovc",   "arovc",
    "isscn", "msissc", "tissc", "osscn", "msossc",   "tossc",     "lbcn",   "mslbc",
    "tlbc",  "srn",    "mssr",  "tsr",   "strn",     "msstrn",    "tstr",   "olr",
    "mslr",  "tnlr",   "coch",  "cach",  "tisschab", "tisscnrfh", "ivchnf", "ivchfbna"};

std::string SystemStatistics(const Payload& p) {
  size_t at = 0;
  const std::string reset = p.text(at, 60);
  const std::string now = p.text(at, 60);
  Json answer;
  answer("rdt", reset)("cdt", now);
  for (size_t i = 0; i < std::size(kSystemCounters); ++i) answer(kSystemCounters[i], p.le32(40 + 4 * i));
  return answer.str();
}

constexpr std::string_view kHandsetCounters[] = {"nic",   "noc",  "nhco", "nhca", "naric",
                                                 "naroc", "cmve", "cwe",  "ctae"};

// DN, name and the nine counters behind them, from `at`.
void HandsetTail(Json& object, const Payload& p, size_t at) {
  object("local_no", p.text(at, 50, Escape::kHexBytes));
  object("name", p.text(at, 192, Escape::kHexBytes));
  for (size_t i = 0; i < std::size(kHandsetCounters); ++i) object(kHandsetCounters[i], p.le32(at + 4 * i));
}

std::string HandsetObject(const Payload& p) {
  size_t at = 0;
  Json object;
  object("rdt", p.text(at, 60))("cdt", p.text(at, 60))("ppid", p.le16(at));
  HandsetTail(object, p, at + 2);
  return object.str();
}

constexpr std::string_view kKeptCounters[] = {"bho",   "bho_c", "cho",   "cho_c",    "ccs_a",   "ccs_s",
                                              "sss",   "sss_f", "sss_r", "ssf_nd",   "mac_r",   "sys_b",
                                              "oo_c",  "oo_cs", "sig_l", "sig_ls",   "Arcc",    "zrcc",
                                              "ft_se", "pt_se", "err_f", "tot_fd16", "muted_t", "muted_s"};

std::string KeptObject(const Payload& record) {
  Json object;
  object("ppid", record.le16(0));
  // The DN is escaped like the name: a quote in it would end the answer's text.
  object("dn", Payload{record.view().subspan(2, 25)}.text_at(0, 76, Escape::kHexBytes));
  object("name", Payload{record.view().subspan(27, 25)}.text_at(0, 25, Escape::kHexBytes));
  for (size_t i = 0; i < std::size(kKeptCounters); ++i) object(kKeptCounters[i], record.le32(52 + 4 * i));
  return object.str();
}

std::string MrCards(const Payload& p) {
  std::string answer = "{\"error\": \"none\", \"mrs\": [";
  const uint16_t cards = p.le16(0);
  constexpr size_t kRecord = 29;
  for (size_t i = 0; i < cards && 3 + (i + 1) * kRecord <= p.size(); ++i) {
    const Payload card{p.view().subspan(3 + i * kRecord, kRecord)};
    if (i > 0) answer += ',';
    answer += Json{}("shelf", card.u8(0))("slot", card.u8(1))("ac", card.le16(2))("mac", card.le16(4))(
                  "tc", static_cast<long long>(card.le16(2)) + card.le32(6))(
                  "load", Payload{card.view().subspan(14, 5)}.text_at(0, 16))(
                  "loadmax", Payload{card.view().subspan(19, 5)}.text_at(0, 16))(
                  "rtplost", Payload{card.view().subspan(24, 5)}.text_at(0, 16))("uptime", card.le32(10))
                  .str();
  }
  return answer + "]}";
}

bool PpId(wire::Writer& out) {
  out.le16(static_cast<uint16_t>(Number(1)));
  return true;
}

// clang-format off
const SimpleCommand kRows[] = {
    {"getsysstat", kStatisticEvent, 0x24, nullptr, kStatisticEvent, 0x25, SystemStatistics},
    {"resetstat", kStatisticEvent, 0x2A, nullptr, kStatisticEvent, 0x2B,
     [](const Payload&) { return ErrorText("none"); }},
    {"getppstat", kStatisticEvent, kPpStat_req, PpId, kStatisticEvent, kPpStat_cfm, HandsetObject},
    {"getmrstat", kStatisticEvent, 0x32, nullptr, kStatisticEvent, 0x33, MrCards},
};
// clang-format on

// --- The walks.

struct HandoverRecord {
  uint16_t rfp;
  uint32_t completed;
  uint32_t cancelled;
};

struct RfpRecord {
  std::string reset, now;
  Payload fields{ByteView{}};
  Bytes bytes;
  std::vector<HandoverRecord> handovers;
};

struct StatisticsWalk {
  int index = 0;
  int count = 0;
  int first = 0;
  int next = 0;
  int highest = 0;
  int step = 0;
  bool objects = false;  // an object is in the list already
  bool started = false;  // the list head is written
  bool full = false;     // the answer holds no further object
  RfpRecord a, b;
};

StatisticsWalk& Walk() {
  static StatisticsWalk walk;
  return walk;
}

// A list that the answer cannot hold ends with its last whole object, still closed.
void AppendObject(const std::string& object) {
  StatisticsWalk& walk = Walk();
  if (walk.full || State().cgi.output.size() + object.size() + 4 >= kAnswerLimit) {
    if (!walk.full) LogMessage(kLogError, "%s - answer full, list cut", State().cgi.param[0].c_str());
    walk.full = true;
    return;
  }
  if (walk.objects) AppendOutput(",");
  walk.objects = true;
  AppendOutput(object);
}

ssize_t RequestPp(uint8_t sub_event, int ppid) {
  wire::Writer out;
  out.le16(static_cast<uint16_t>(ppid));
  return SendEmd(kStatisticEvent, sub_event, out.view());
}

void StartList(const char* head) {
  StatisticsWalk& walk = Walk();
  walk = StatisticsWalk{};
  State().cgi.output = head;
}

void Fill(RfpRecord& record, ByteView payload, size_t list_at) {
  record.bytes.assign(payload.begin(), payload.end());
  record.fields = Payload{record.bytes};
  size_t at = 0;
  record.reset = record.fields.text(at, 60);
  record.now = record.fields.text(at, 60);
  record.handovers.clear();
  for (size_t i = 0; i < kHandoverRecords && list_at + (i + 1) * kHandoverRecord <= payload.size(); ++i) {
    const size_t r = list_at + i * kHandoverRecord;
    record.handovers.push_back({record.fields.le16(r), record.fields.le32(r + 2), record.fields.le32(r + 6)});
  }
}

std::string HandoverArray(const std::vector<HandoverRecord>& list, unsigned long long& completed,
                          unsigned long long& cancelled) {
  std::string array = "[";
  completed = cancelled = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) array += ',';
    array += Format("{\"completed\": \"%u\", \"cancelled\": \"%u\", \"rfp\": \"%u\"}", list[i].completed,
                    list[i].cancelled, list[i].rfp);
    completed += list[i].completed;
    cancelled += list[i].cancelled;
  }
  return array + "]";
}

std::string RfpObject() {
  const RfpRecord& a = Walk().a;
  const RfpRecord& b = Walk().b;
  const Payload& pa = a.fields;
  const Payload& pb = b.fields;
  unsigned long long to_completed, to_cancelled, from_completed, from_cancelled;
  const std::string to = HandoverArray(a.handovers, to_completed, to_cancelled);
  const std::string from = HandoverArray(b.handovers, from_completed, from_cancelled);
  Json object;
  object("rdt", a.reset)("cdt", a.now)("rfp_no", pa.le16(40))("link_up", pa.u8(42))("nacr", pa.u8(43));
  object("tncr", pa.le32(44))("ntbr", pa.le32(48))("rse", pa.le32(52))("rr", pa.le32(56))("nhco",
                                                                                          pa.le32(60));
  object("nhca", pa.le32(64))("ndc", pb.le32(44))("nbp0", pb.le32(48))("nbp4", pb.le32(52))("nbp9",
                                                                                            pb.le32(56));
  object("nbp16", pb.le32(60))("nbp46", pb.le32(64))("nbp121", pb.le32(68))("nbp300", pb.le32(72));
  object("hocoto", static_cast<long long>(to_completed))("hocato", static_cast<long long>(to_cancelled));
  object("hocofrom", static_cast<long long>(from_completed))("hocafrom",
                                                             static_cast<long long>(from_cancelled));
  return object.Raw("hosfrom", from).Raw("hosto", to).str();
}

ssize_t RequestRfp(uint8_t sub_event) {
  wire::Writer out;
  out.le16(static_cast<uint16_t>(Walk().next));
  return SendEmd(kStatisticEvent, sub_event, out.view());
}

// One RFP's two answers; CGI_CFM_DONE once its object is written.
int RfpStep(const EmdFrame& message) {
  StatisticsWalk& walk = Walk();
  if (walk.step == 0 && Is(message, kStatisticEvent, kRfpStat_cfm)) {
    Fill(walk.a, message.payload, 68);
    walk.step = 1;
    return RequestRfp(kRfpStatMore_req) > 0 ? CGI_CFM_MORE : CGI_CFM_SEND_ERROR;
  }
  if (walk.step != 1 || !Is(message, kStatisticEvent, kRfpStatMore_cfm)) return CGI_CFM_NOT_MINE;
  Fill(walk.b, message.payload, 84);
  walk.step = 0;
  return CGI_CFM_DONE;
}

// The records of an active-call or release answer, at most 20, until one with an empty time.
void AppendCallRecords(const Payload& p, bool releases) {
  size_t at = 21;
  for (size_t n = 0; n < kListRecords && at + 2 <= p.size(); ++n) {
    const std::string time = p.text(at, 60);
    if (time.empty()) break;
    Json object;
    object("time", time);
    if (releases) {
      const std::string dn = p.text(at, 150, Escape::kHexBytes);
      const std::string name = p.text(at, 192, Escape::kHexBytes);
      const uint16_t ppid = p.le16(at), rfp = p.le16(at + 2), reason = p.le16(at + 4);
      at += 6;
      const char* reason_text = reason == 0    ? "Normal Release"
                                : reason == 14 ? "Partial release"
                                : reason == 15 ? "Unknown Release"
                                : reason == 85 ? "No Release"
                                               : "Unknown Release Reason Code";
      object("ppid", ppid)("local_no", dn)("name", name)("rfp_no", rfp)("release_reason", reason_text);
      object("dect_state", p.text(at, 192, Escape::kHexBytes));
    } else {
      const uint16_t duration = p.le16(at);
      const char direction = static_cast<char>(p.u8(at + 2));
      const char interface = static_cast<char>(p.u8(at + 4));
      at += 6;
      object("duration", duration)("direction", direction)("interf", interface);
      object("local_no", p.text(at, 50, Escape::kHexBytes))("name", p.text(at, 192, Escape::kHexBytes));
    }
    AppendObject(object.str());
  }
}

int CallListCfm(const EmdFrame& message, uint8_t answer, bool releases) {
  if (!Is(message, kStatisticEvent, answer)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  const uint8_t flag = p.u8(20);
  if (flag > 1) {
    State().cgi.output = releases ? "{\"error\": \"error_receiving_abnormal_call_release_statistics\"}\n"
                                  : "{\"error\": \"error_receiving_active_call_statistics\"}\n";
    return CGI_CFM_DONE;
  }
  StatisticsWalk& walk = Walk();
  if (!walk.started) {
    State().cgi.output = releases ? "{\"error\": \"none\", \"abs\": [" : "{\"error\": \"none\", \"acs\": [";
    walk.started = true;
  }
  AppendCallRecords(p, releases);
  if (flag == 0) return CGI_CFM_MORE;
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

constexpr char kPpListHead[] = "{\"error\": \"none\", \"ppstat\":[";

// The records of a 0x45 or 0x47 block; how many there were.
int AppendBlock(const Payload& p, bool kept) {
  int records = 0;
  if (kept) {
    const uint8_t count = std::min<uint8_t>(p.u8(2), 5);
    for (size_t i = 0; i < count && 3 + (i + 1) * kKeptRecord <= p.size(); ++i, ++records) {
      AppendObject(KeptObject(Payload{p.view().subspan(3 + i * kKeptRecord, kKeptRecord)}));
    }
    return records;
  }
  size_t at = 1;
  for (size_t i = 0; i < p.u8(0) && at + 44 <= p.size(); ++i, ++records) {
    const uint16_t length = p.le16(at + 42);
    if (at + 44 + length > p.size()) break;
    const Payload record{p.view().subspan(at, 44 + length)};
    Json object;
    object("rdt", record.raw(0, 20))("cdt", record.raw(20, 20))("ppid", record.le16(40));
    HandsetTail(object, record, 44);
    AppendObject(object.str());
    at += 44 + length;
  }
  return records;
}

int PpBlockReq(uint8_t sub_event) {
  StartList(kPpListHead);
  StatisticsWalk& walk = Walk();
  walk.first = walk.next = Number(1);
  walk.count = Number(2);
  walk.highest = Number(3);
  return RequestPp(sub_event, walk.next) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int PpBlockCfm(const EmdFrame& message, uint8_t request, uint8_t answer) {
  if (!Is(message, kStatisticEvent, answer)) return CGI_CFM_NOT_MINE;
  StatisticsWalk& walk = Walk();
  const int records = AppendBlock(Payload{message.payload}, answer == kPpKept_cfm);
  walk.next += records;
  if (records > 0 && !walk.full && walk.next <= walk.highest && walk.next < walk.first + walk.count) {
    RequestPp(request, walk.next);
    return CGI_CFM_MORE;
  }
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

}  // namespace

std::span<const SimpleCommand> StatisticsRows() { return kRows; }

int GetNPpStatReq() {
  StartList(kPpListHead);
  Walk().first = Number(1);
  Walk().count = Number(2);
  return RequestPp(kPpStat_req, Walk().first) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetNPpStatCfm(const EmdFrame& message) {
  if (!Is(message, kStatisticEvent, kPpStat_cfm)) return CGI_CFM_NOT_MINE;
  StatisticsWalk& walk = Walk();
  AppendObject(HandsetObject(Payload{message.payload}));
  if (++walk.index < walk.count && !walk.full) {
    RequestPp(kPpStat_req, walk.first + walk.index);
    return CGI_CFM_MORE;
  }
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

int GetNPpStatMoreReq() { return PpBlockReq(kPpBlock_req); }
int GetNPpStatMoreCfm(const EmdFrame& message) { return PpBlockCfm(message, kPpBlock_req, kPpBlock_cfm); }
int GetNFromPpStatMoreReq() { return PpBlockReq(kPpKept_req); }
int GetNFromPpStatMoreCfm(const EmdFrame& message) { return PpBlockCfm(message, kPpKept_req, kPpKept_cfm); }

int GetRfpStatReq() {
  Walk() = StatisticsWalk{};
  Walk().next = Number(1);
  return RequestRfp(kRfpStat_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetRfpStatCfm(const EmdFrame& message) {
  const int result = RfpStep(message);
  if (result == CGI_CFM_DONE) State().cgi.output = RfpObject();
  return result;
}

int GetNRfpStatReq() {
  StartList("{\"error\":\"none\", \"rfps\":[");
  StatisticsWalk& walk = Walk();
  walk.count = Number(1);
  walk.first = walk.next = Number(2);
  return RequestRfp(kRfpStat_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetNRfpStatCfm(const EmdFrame& message) {
  const int result = RfpStep(message);
  if (result != CGI_CFM_DONE) return result;
  StatisticsWalk& walk = Walk();
  AppendObject(RfpObject());
  if (walk.next + 1 < walk.first + walk.count && !walk.full) {
    ++walk.next;
    RequestRfp(kRfpStat_req);
    return CGI_CFM_MORE;
  }
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

int GetAbStatReq() {
  Walk() = StatisticsWalk{};
  return SendEmd(kStatisticEvent, kReleases_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetAbStatCfm(const EmdFrame& message) { return CallListCfm(message, kReleases_cfm, true); }

int GetAcStatReq() {
  Walk() = StatisticsWalk{};
  return SendEmd(kStatisticEvent, kCalls_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetAcStatCfm(const EmdFrame& message) { return CallListCfm(message, kCalls_cfm, false); }

}  // namespace webmgr
