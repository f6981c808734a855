// The base stations on the LAN: their list and statistics in pages of ten, one station's data, saving,
// deleting and rebooting one, their common configuration, synchronisation, handovers and firmware.
#include <cstdio>
#include <span>
#include <vector>

#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

constexpr size_t kIpRfps = 1024;
constexpr size_t kPage = 10;
constexpr size_t kListRecord = 209, kListSlots = 4;
constexpr size_t kStatRecord = 40, kStatSlots = 24;
constexpr size_t kHandoverRecord = 41;
constexpr size_t kRssiEntry = 11;

// A text of a fixed field, escaped for the answer.
std::string Field(const Payload& p, size_t at, size_t size, size_t output) {
  if (at >= p.size()) return "";
  Bytes text;
  const ByteView field = p.view().subspan(at, std::min(size, p.size() - at));
  text.assign(field.begin(), field.end());
  text.push_back(0);
  return Payload{text}.text_at(0, output);
}

struct IpRfp {
  uint16_t number = 0;
  uint8_t rpn = 0, state = 0, sync_status = 0, external_antenna = 0, active = 0, max_active = 0;
  uint32_t serial = 0, uptime = 0, sync_average = 0, sync_deviation = 0, busy = 0, overall = 0;
  std::string description, hwpcs, swpcs, build, sync, lost;
};

struct IpRfpTable {
  std::vector<IpRfp> entries;
  size_t cursor = 0;
  bool statistics = false;
};

IpRfpTable& Table() {
  static IpRfpTable table;
  return table;
}

IpRfp FromList(const Payload& r) {
  IpRfp rfp;
  rfp.number = r.le16(0);
  rfp.rpn = r.u8(2);
  rfp.serial = r.le32(3);
  rfp.state = r.u8(7);
  rfp.uptime = r.le32(8);
  rfp.sync_status = r.u8(12);
  rfp.description = Field(r, 13, 26, 64);
  rfp.hwpcs = Field(r, 39, 8, 16);
  rfp.swpcs = Field(r, 47, 8, 16);
  rfp.build = Field(r, 55, 8, 16);
  rfp.sync = Field(r, 63, 32, 64);
  rfp.lost = Field(r, 95, 32, 64);
  rfp.external_antenna = r.u8(127) != 0 ? 1 : 0;
  rfp.sync_average = r.le32(201);
  rfp.sync_deviation = r.le32(205);
  return rfp;
}

IpRfp FromStatistics(const Payload& r) {
  IpRfp rfp;
  rfp.number = r.le16(0);
  rfp.description = Field(r, 2, 26, 64);
  rfp.rpn = r.u8(28);
  rfp.state = r.u8(29);
  rfp.busy = r.le32(30);
  rfp.active = r.u8(34);
  rfp.max_active = r.u8(35);
  rfp.overall = r.le32(36);
  return rfp;
}

std::string Entry(const IpRfp& r, bool statistics) {
  if (statistics) {
    return Format(
        "{\"no\": \"%d\", \"desc\": \"%s\",\"rpn\": \"%d\",\"state\": \"%d\", \"busy\": \"%u\",\"active\": "
        "\"%d\", "
        "\"maxactive\": \"%d\", \"overall\": \"%u\"}",
        r.number, r.description.c_str(), r.rpn, r.state, r.busy, r.active, r.max_active, r.overall);
  }
  return Format(
      "{\"no\": \"%d\", \"rpn\": \"%d\", \"serial\": \"%u\", \"state\": \"%d\", \"uptime\": \"%u\", "
      "\"sync_status\": \"%d\", \"desc\": \"%s\", \"hwpcs\": \"%s\", \"swpcs\": \"%s\", \"build\": \"%s\", "
      "\"sync\": \"%s\", \"lost\": \"%s\", \"eantenna\": \"%d\", \"lsyncdavg\": \"%d\", \"lsyncddev\": "
      "\"%u\"}",
      r.number, r.rpn, r.serial, r.state, r.uptime, r.sync_status, r.description.c_str(), r.hwpcs.c_str(),
      r.swpcs.c_str(), r.build.c_str(), r.sync.c_str(), r.lost.c_str(), r.external_antenna,
      static_cast<int>(r.sync_average), r.sync_deviation);
}

void WritePage() {
  IpRfpTable& table = Table();
  std::string& output = State().cgi.output;
  output = Format("{\"error\":\"none\", \"more\":\"%d\" , \"rfps\": [",
                  table.cursor + kPage < table.entries.size() ? 1 : 0);
  for (size_t shown = 0; shown < kPage && table.cursor < table.entries.size(); ++shown, ++table.cursor) {
    if (shown > 0) output += ',';
    output += Entry(table.entries[table.cursor], table.statistics);
  }
  output += "]}";
}

int ListReq(uint8_t sub_event, bool statistics) {
  Table() = IpRfpTable{};
  Table().statistics = statistics;
  return SendEmd(kAdminOptionsEvent, sub_event) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int ListCfm(const EmdFrame& message, uint8_t answer, size_t record, size_t slots) {
  if (!IsAdminOptionsMsg(message, answer)) return CGI_CFM_NOT_MINE;
  if (!IsEmdMsgValid(message, 3 + record * slots)) return CGI_CFM_DONE;
  const Payload p{message.payload};
  const uint16_t count = p.le16(1);
  if (count > slots) {
    State().cgi.output = "{\"error\": \"Invalid packed format\"}";
    return CGI_CFM_DONE;
  }
  IpRfpTable& table = Table();
  if (table.entries.size() + count > kIpRfps) {
    table.entries.clear();
    State().cgi.output = "{\"error\": \"NumRfps overflow\"}";
    return CGI_CFM_DONE;
  }
  for (size_t i = 0; i < count; ++i) {
    const Payload r{message.payload.subspan(3 + i * record, record)};
    table.entries.push_back(table.statistics ? FromStatistics(r) : FromList(r));
  }
  if (p.u8(0) == 0) return CGI_CFM_MORE;
  WritePage();
  return CGI_CFM_DONE;
}

std::string RfpAnswer(const Payload& p) {
  return Format("{\"error\":\"none\", \"rfpno\":\"%d\", \"status\":\"%d\"}", p.le16(0), p.u8(2));
}

std::string StatusAnswer(const Payload& p) {
  return Format("{\"error\":\"none\", \"status\":\"%d\"}", p.u8(0));
}

bool Rfp(wire::Writer& out) {
  out.le16(static_cast<uint16_t>(Number(1)));
  return true;
}

std::string RfpData(const Payload& p) {
  std::string answer = Format(
      "{\"error\":\"none\", \"ipaddr\":\"%s\", \"desc\":\"%s\", \"rpn\":\"%d\" , \"state\":\"%d\", "
      "\"cap\":\"%u\", "
      "\"synctype\":\"%d\", \"autosync\":\"%d\", \"psync\":\"%d\", \"ssync\":\"%d\",\"txpower\":\"%d\","
      "\"exantennamod\":\"%d\",\"rssimap\": [",
      p.raw(2, 48).c_str(), Field(p, 50, 26, 64).c_str(), p.u8(76), p.u8(77), p.le32(78), p.u8(82), p.u8(83),
      p.u8(84), p.u8(85), p.u8(86), p.u8(87));
  for (size_t i = 0; i < p.u8(88); ++i) {
    const size_t at = 89 + i * kRssiEntry;
    if (i > 0) answer += ',';
    answer += Format("{\"rpn\": \"%d\", \"rssiadc\": \"%d\", \"rssi2db\": \"%d\", \"phase\": \"%s\"}",
                     p.u8(at), p.u8(at + 1), p.u8(at + 2), p.raw(at + 3, 8).c_str());
  }
  return answer + "]}";
}

std::string Configuration(const Payload& p) {
  return Format(
      "{\"error\":\"none\", \"region\":\"%d\", \"allownewrfp\":\"%d\", \"enablesrtp\":\"%d\", "
      "\"enablemulticast\":\"%d\", \"multicastaddr\":\"%s\", \"multicastttl\":\"%d\", "
      "\"globaltxpower\":\"%d\", "
      "\"defaultsynctype\":\"%d\", \"ptptransport\":\"%d\", \"ptptos\":\"%d\"}",
      p.u8(0), p.u8(1), p.u8(2), p.u8(3), p.raw(4, 43).c_str(), p.le16(47), p.u8(49), p.u8(50), p.u8(51),
      p.le16(52));
}

// clang-format off
const SimpleCommand kRows[] = {
    {"lanrfpsave", kAdminOptionsEvent, 0x28, [](wire::Writer& out) {
       out.le16(static_cast<uint16_t>(Number(1))).fixed_text(ParamCut(2, 25), 26);
       for (size_t i : {3, 4, 8, 5, 6, 7, 9, 10}) out.u8(Byte(i));
       return true; }, kAdminOptionsEvent, 0x29, RfpAnswer, 3},
    {"lanrfpdelete", kAdminOptionsEvent, 0x2A, Rfp, kAdminOptionsEvent, 0x2B, RfpAnswer, 3},
    {"lanrfpreboot", kAdminOptionsEvent, 0x2C, [](wire::Writer& out) {
       out.le16(static_cast<uint16_t>(Number(1))).le16(static_cast<uint16_t>(Number(2)));
       return true; }, kAdminOptionsEvent, 0x2D, RfpAnswer, 3},
    {"lanrfpsetcfg", kAdminOptionsEvent, 0x2E, [](wire::Writer& out) {
       out.u8(Byte(1)).u8(Byte(2)).u8(Byte(3)).u8(Byte(4)).fixed_text(ParamCut(5, 42), 43);
       out.le16(static_cast<uint16_t>(Number(6))).u8(Byte(7)).u8(Byte(8)).u8(Byte(9)).le16(static_cast<uint16_t>(Number(10)));
       return true; }, kAdminOptionsEvent, 0x2F, StatusAnswer, 1},
    {"lanrfpgetcfg", kAdminOptionsEvent, 0x30, nullptr, kAdminOptionsEvent, 0x31, Configuration, 54},
    {"lanrfpcheckloops", kAdminOptionsEvent, 0x24, nullptr, kAdminOptionsEvent, 0x25, StatusAnswer, 1},
    {"lanrfpclearsyncstat", kAdminOptionsEvent, 0x22, nullptr, kAdminOptionsEvent, 0x23,
     [](const Payload&) { return ErrorText("none"); }},
    {"lanrfpxmlstatus", kAdminOptionsEvent, 0x70, nullptr, kAdminOptionsEvent, 0x71,
     [](const Payload& p) { return ErrorText(p.u8(0) == 0 ? "none" : "internal error"); }, 1},
    {"lanrfpstatusfirmware", kAdminOptionsEvent, 0x36, nullptr, kAdminOptionsEvent, 0x37, [](const Payload& p) {
       return Format("{\"error\":\"none\", \"status\":\"%d\", \"currentrfpno\":\"%d\", \"rfpsupdated\":\"%d\"}",
                     p.u8(0), p.le16(1), p.le16(3)); }, 5},
    {"lanrfpupdatefirmware", kAdminOptionsEvent, 0x38, [](wire::Writer& out) {
       out.u8(Byte(1)).le16(static_cast<uint16_t>(Number(2))).le16(static_cast<uint16_t>(Number(3)));
       return true; }, kAdminOptionsEvent, 0x39, StatusAnswer, 1},
};
// clang-format on

bool handover_started = false;
bool handover_objects = false;

}  // namespace

std::span<const SimpleCommand> IpRfpRows() { return kRows; }

int LanRfpsGetReq() { return ListReq(0x20, false); }
int LanRfpsGetCfm(const EmdFrame& message) { return ListCfm(message, 0x21, kListRecord, kListSlots); }
int LanRfpGetStatReq() { return ListReq(0x32, true); }
int LanRfpGetStatCfm(const EmdFrame& message) { return ListCfm(message, 0x33, kStatRecord, kStatSlots); }

int LanRfpPageReq(bool statistics) {
  Table().statistics = statistics;
  WritePage();
  return CGI_REQ_DONE;
}

int LanRfpsGetMoreReq() { return LanRfpPageReq(false); }
int LanRfpGetStatMoreReq() { return LanRfpPageReq(true); }

int LanRfpGetHandoverStatReq() {
  handover_started = handover_objects = false;
  const uint8_t payload[] = {Byte(1), static_cast<uint8_t>(Number(1) >> 8)};
  return SendEmd(kAdminOptionsEvent, 0x34, payload) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int LanRfpGetHandoverStatCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, 0x35)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  const uint16_t count = p.le16(1);
  if (!IsEmdMsgValid(message, 3 + kHandoverRecord * count)) return CGI_CFM_DONE;
  if (!handover_started) State().cgi.output = "{\"error\":\"none\",\"data\": [";
  handover_started = true;
  for (size_t i = 0; i < count; ++i) {
    const Payload r{message.payload.subspan(3 + i * kHandoverRecord, kHandoverRecord)};
    const std::string object = Format(
        "{\"ho2rfpno\": \"%d\", \"desc\": \"%s\",\"rpn\": \"%d\",\"init\": \"%d\",\"success\": \"%d\","
        "\"fail\": \"%u\"}",
        r.le16(0), Field(r, 2, 26, 64).c_str(), r.u8(28), static_cast<int32_t>(r.le32(29)),
        static_cast<int32_t>(r.le32(33)), r.le32(37));
    // The list ends with its last whole record when the answer can hold no more.
    if (State().cgi.output.size() + object.size() + 4 >= kAnswerLimit) break;
    if (handover_objects) AppendOutput(",");
    handover_objects = true;
    AppendOutput(object);
  }
  if (p.u8(0) == 0) return CGI_CFM_MORE;
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

int LanRfpDataReadReq() {
  const uint8_t payload[] = {Byte(1), static_cast<uint8_t>(Number(1) >> 8)};
  return SendEmd(kAdminOptionsEvent, 0x26, payload) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int LanRfpDataReadCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, 0x27)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  if (!IsEmdMsgValid(message, 89 + kRssiEntry * p.u8(88))) return CGI_CFM_DONE;
  State().cgi.output = RfpData(p);
  return CGI_CFM_DONE;
}

int LanRfpUploadFirmwareReq() {
  constexpr char kUploaded[] = "/var/www/boa/html/upload/lanrfpfirmwarefile";
  if (State().shelf_valid && State().own_shelf == 1) {
    std::rename(kUploaded, "/var/www/boa/html/upload/firmware_rfp.bin");
    State().cgi.output = ErrorText("none");
    return CGI_REQ_DONE;
  }
  return StartFileUpload(6, kUploaded) == 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

}  // namespace webmgr
