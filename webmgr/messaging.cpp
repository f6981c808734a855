// The web pages as a messaging and call-control application: requests to handsets and calls, answered as
// soon as they are on the link, and the message log.
#include <span>
#include <unordered_map>

#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

constexpr size_t kMenuLines = 7, kMenuWidth = 15;

void Target(wire::Writer& out, size_t i) { out.text(ParamCut(i, 63)); }

// A text in which a lone "-" means none.
void Text(wire::Writer& out, size_t i, size_t limit) { out.text(Param(i) == "-" ? "" : ParamCut(i, limit)); }

void Plain(wire::Writer& out, size_t i, size_t limit) { out.text(ParamCut(i, limit)); }

void Bytes(wire::Writer& out, size_t first, size_t last) {
  for (size_t i = first; i <= last; ++i) out.u8(Byte(i));
}

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10 % 10) << 4 | value % 10); }

void MsfSetup(wire::Writer& out) {
  Bytes(out, 1, 8);
  Target(out, 9);
  Text(out, 10, 255);
  Plain(out, 11, 68);
  out.u8(6);
  for (size_t i = 12; i <= 17; ++i) out.u8(Bcd(Number(i)));
}

void MenuSelectSetup(wire::Writer& out) {
  Target(out, 1);
  const size_t lines = std::min<size_t>(static_cast<size_t>(std::max(Number(2), 0)), kMenuLines);
  size_t width = 0;
  for (size_t i = 0; i < lines; ++i) width = std::max(width, ParamCut(3 + i, kMenuWidth).size());
  out.u8(static_cast<uint8_t>(lines)).u8(static_cast<uint8_t>(width));
  for (size_t i = 0; i < lines; ++i) {
    const std::string_view line = ParamCut(3 + i, kMenuWidth);
    out.chars(line).fill(width - line.size(), ' ');
  }
}

// Empty, or a lone "-", means none; anything else goes as given.
void Optional(wire::Writer& out, size_t i, size_t limit) {
  out.text(Param(i) == "-" ? "" : ParamCut(i, limit));
}

void SmsSetup(wire::Writer& out) {
  out.u8(Byte(1));
  Optional(out, 2, 63);
  if (Number(3) > 255) {
    out.u8(0);
  } else {
    Optional(out, 3, 3);
  }
  out.u8(Byte(4)).le16(static_cast<uint16_t>(Number(5)));
  Bytes(out, 6, 14);
  for (size_t i : {15, 16}) out.u8(Number(i) == 0 ? 0 : static_cast<uint8_t>(2 * Number(i) + 1));
  Text(out, 17, 255);
  Optional(out, 18, 68);
}

struct MessagingRequest {
  std::string_view name;
  uint8_t event;
  uint8_t sub_event;
  void (*build)(wire::Writer& out);
  const char* failure;
};

// clang-format off
const MessagingRequest kRequests[] = {
    {"msfsetupreq",   kMsfEventId, 0x20, MsfSetup, "error_sending_msf_setup_req"},
    {"msfdispreq",    kMsfEventId, 0x21, [](wire::Writer& out) { out.u8(Byte(1)); Target(out, 2); Text(out, 3, 255); Plain(out, 4, 68); },
     "error_sending_msf_disp_req"},
    {"msfconres",     kMsfEventId, 0x22, [](wire::Writer& out) { Target(out, 1); out.u8(0); }, "error_sending_msf_rel_req"},
    {"msfrelreq",     kMsfEventId, 0x23, [](wire::Writer& out) { Target(out, 1); out.u8(0); }, "error_sending_msf_rel_req"},
    {"broadcastreq",  kMsfEventId, 0x31, [](wire::Writer& out) {
       out.u8(Byte(1)); Target(out, 2); out.u8(0).u8(Byte(3)).u8(Byte(4)); Text(out, 5, 255); },
     "error_sending_msf_clms_fixed_req"},
    {"asciistrsetupreq", kMsfEventId, 0x40, [](wire::Writer& out) { Target(out, 1); Bytes(out, 2, 4); Plain(out, 5, 99); },
     "error_sending_msf_ascii_string_setup_req"},
    {"menuselectsetupreq", kMsfEventId, 0x42, MenuSelectSetup, "error_sending_msf_menu_select_setup_req"},
    {"tempstandbytxtreq", kMsfEventId, 0x44, [](wire::Writer& out) { Target(out, 1); Text(out, 2, 29); },
     "error_temp_standbytxt"},
    {"msfformat3setupreq", kMsfEventId, 0x50, SmsSetup, "error_sending_sms_setup_req"},
    {"hardwarereq",   kMsfEventId, 0x52, [](wire::Writer& out) { out.u8(Byte(1)); Target(out, 2); Plain(out, 3, 3); Bytes(out, 4, 8); },
     "error_sending_exten_hw_req"},
    {"clicktodialreq", kCallControlEvent, 0x30, [](wire::Writer& out) {
       Target(out, 1); Bytes(out, 2, 6); Text(out, 7, 63); Text(out, 8, 255); Text(out, 9, 63); },
     "error_sending_click_to_dial_req"},
    {"ppreconfigreq", kCallControlEvent, 0x32, [](wire::Writer& out) { Target(out, 1); Bytes(out, 2, 3); },
     "error_sending_pp_reconfig_req"},
    {"callreleasereq", kCallControlEvent, 0x34, [](wire::Writer& out) { Target(out, 1); }, "error_sending_call_release_req"},
    {"senddigitsreq", kCallControlEvent, 0x36, [](wire::Writer& out) { Target(out, 1); out.u8(Byte(2)); Text(out, 3, 63); },
     "error_sending_send_digits_req"},
    {"callalertingandtonereq", kCallControlEvent, 0x38, [](wire::Writer& out) { Target(out, 1); out.u8(Byte(2)); },
     "error_sending_call_alerting_and_tone_req"},
    {"calldisplayreq", kCallControlEvent, 0x3A, [](wire::Writer& out) { Target(out, 1); Text(out, 2, 255); Text(out, 3, 63); },
     "error_sending_call_display_req"},
};
// clang-format on

const char* LogStatusText(uint8_t status) {
  switch (status) {
    case 0: return "none";
    case 1: return "Already activated - retry later";
    case 2: return "Invalid Shelf or Card id";
    case 3: return "Device is not exist";
    case 4: return "Socket Fail";
    default: return "Unknown";
  }
}

std::string Escaped(ByteView bytes, size_t size) {
  ::Bytes text{bytes.begin(), bytes.end()};
  text.push_back(0);
  return Payload{text}.text_at(0, size);
}

std::string LogPage(const Payload& p) {
  std::string page = Format("{\"error\":\"none\",\"last\":\"%d\",\"logs\": [", p.u8(0));
  size_t at = 2;
  for (size_t i = 0; i < p.u8(1) && at + 15 <= p.size(); ++i) {
    const uint16_t length = p.le16(at + 13);
    if (at + 15 + length > p.size()) break;
    const uint64_t milliseconds = static_cast<uint64_t>(p.le32(at + 5)) << 32 | p.le32(at + 9);
    const std::string stamp = FormatLocalTime("%F %T", std::chrono::milliseconds{milliseconds / 1000 * 1000});
    if (i > 0) page += ',';
    page += Format("{\"no\": \"%u\",\"tstamp\": \"%s\",\"type\": \"%d\",\"msg\": \"%s\"}", p.le32(at),
                   Escaped(wire::AsBytes(stamp), 200).c_str(), p.u8(at + 4),
                   Escaped(p.view().subspan(at + 15, length), 2000).c_str());
    at += 15 + length;
  }
  return page + "]}";
}

bool ShelfAndCard(wire::Writer& out) {
  out.u8(Byte(1)).u8(Byte(2));
  return true;
}

// clang-format off
const SimpleCommand kLogRows[] = {
    {"getmsglog", kAdminOptionsEvent, 0x42, [](wire::Writer& out) {
       out.u8(Byte(1)).u8(Byte(2)).fixed_text(ParamCut(3, 15), 16);
       return true; },
     kAdminOptionsEvent, 0x43, [](const Payload& p) {
       return Format("{\"error\":\"%s\", \"totallogs\":\"%u\"}", LogStatusText(p.u8(0)), p.le32(1)); }, 5},
    {"getmsglogmore", kAdminOptionsEvent, 0x44, ShelfAndCard, kAdminOptionsEvent, 0x45, LogPage},
    {"clearmsglog", kAdminOptionsEvent, 0x46, ShelfAndCard, kAdminOptionsEvent, 0x47,
     [](const Payload& p) { return Format("{\"error\":\"%s\"}", LogStatusText(p.u8(0))); }, 1},
};
// clang-format on

}  // namespace

std::span<const SimpleCommand> MessageLogRows() { return kLogRows; }

int MessagingReq() {
  static const auto* const index = [] {
    auto* rows = new std::unordered_map<std::string_view, const MessagingRequest*>;
    for (const MessagingRequest& row : kRequests) rows->emplace(row.name, &row);
    return rows;
  }();
  const auto found = index->find(State().cgi.param[0]);
  if (found == index->end()) return CGI_REQ_BAD_ARGUMENT;
  const MessagingRequest& row = *found->second;
  wire::Writer out;
  row.build(out);
  return AnswerSent(SendEmd(row.event, row.sub_event, out.view()), row.failure);
}

}  // namespace webmgr
