// Actions on many devices or users at once, device writes, the default handset firmware, updates over the
// air and the import and export of users: requests to the administration and system options handlers.
#include <unistd.h>

#include <array>
#include <optional>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/emd_payload.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

constexpr uint8_t kUserAction_req = 0x58, kUserAction_cfm = 0x59;
constexpr uint8_t kDeviceAction_req = 0x5A, kDeviceAction_cfm = 0x5B;
constexpr uint8_t kDeviceWrite_req = 0x62, kDeviceWrite_cfm = 0x63;
constexpr uint8_t kFirmwareImport_req = 0x64, kFirmwareImport_cfm = 0x65;
constexpr uint8_t kFirmwareDelete_req = 0x66, kFirmwareDelete_cfm = 0x67;
constexpr uint8_t kFirmwareInfo_req = 0x68, kFirmwareInfo_cfm = 0x69;
constexpr uint8_t kFuotaUpdate_req = 0xC0, kFuotaUpdate_cfm = 0xC1;
constexpr uint8_t kImportExport_req = 0xC3, kImportExport_cfm = 0xC4;
constexpr uint8_t kUploadedFiles_req = 0xD6, kUploadedFiles_cfm = 0xD7;
constexpr size_t kBitCount = 4096;
constexpr uint16_t kUserImportFile = 7;
constexpr char kHandsetFirmwareFile[] = "/var/www/boa/html/upload/handsetfirmware";
constexpr char kUserImportCsvFile[] = "/var/www/boa/html/upload/csvfile";
constexpr size_t kMaxUploadedFiles = 8;
constexpr uint16_t kFuotaShortList = 400;
constexpr uint16_t kFuotaLongestList = (kEmdMaxPayload - 13) / 2;

// Bit n is bit n mod 32 of big-endian word n div 32.
struct ActionBitmap {
  uint8_t action = 0;
  std::array<uint32_t, kBitCount / 32> words{};

  void Set(size_t bit) {
    if (bit < kBitCount) words[bit / 32] |= 1u << (bit % 32);
  }
  ssize_t Send(uint8_t sub_event) const {
    wire::Writer out;
    out.u8(action);
    for (const uint32_t word : words) out.be32(word);
    return SendEmd(kAdminOptionsEvent, sub_event, out.view());
  }
};

std::optional<ActionBitmap>& Pending(uint8_t sub_event) {
  static std::optional<ActionBitmap> devices, users;
  return sub_event == kDeviceAction_req ? devices : users;
}

// One part of a flag list; the last part sends the whole bitmap.
int ActionPart(uint8_t sub_event) {
  std::optional<ActionBitmap>& pending = Pending(sub_event);
  const int count = Number(2);
  const int first = Number(3);
  if (first == 0 && count != 0) pending.reset();
  if (!pending) {
    pending.emplace();
    pending->action = static_cast<uint8_t>(Number(1));
  }
  const std::string& flags = Param(4);
  for (int k = 0; k < count && static_cast<size_t>(k) < flags.size(); ++k) {
    const int64_t bit = int64_t{first} + k;  // the browser may send any first number
    if (flags[static_cast<size_t>(k)] == '1' && bit >= 0) pending->Set(static_cast<size_t>(bit));
  }
  if (Number(5) != 0) {
    State().cgi.output = "{\"error\": \"none\"}";
    return CGI_REQ_DONE;
  }
  const ActionBitmap bitmap = *pending;
  pending.reset();
  return bitmap.Send(sub_event) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int ActionResult(const EmdFrame& message, uint8_t sub_event) {
  if (!IsAdminOptionsMsg(message, sub_event)) return CGI_CFM_NOT_MINE;
  if (!IsEmdMsgValid(message, 8)) return CGI_CFM_DONE;
  wire::Reader in{message.payload};
  const uint8_t action = in.u8(), status = in.u8();
  const uint16_t count = in.le16(), ok = in.le16(), invalid = in.le16();
  State().cgi.output = Format(
      "{\"error\": \"none\", \"action\": \"%d\", \"status\":\"%d\", \"count\":\"%d\", \"okcount\":\"%d\", "
      "\"invalidcount\":\"%d\"}",
      action, status, count, ok, invalid);
  return CGI_CFM_DONE;
}

const char* FirmwareStatusText(uint8_t status) {
  constexpr const char* kTexts[] = {"none", "busy", "failed"};
  return status < std::size(kTexts) ? kTexts[status] : "unknown";
}

int SendByte(uint8_t event, uint8_t sub_event) {
  const uint8_t payload[] = {static_cast<uint8_t>(Number(1))};
  return SendEmd(event, sub_event, payload) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int FirmwareStatus(const EmdFrame& message, uint8_t sub_event) {
  if (!IsAdminOptionsMsg(message, sub_event)) return CGI_CFM_NOT_MINE;
  if (!IsEmdMsgValid(message, 1)) return CGI_CFM_DONE;
  State().cgi.output = Format("{\"error\": \"%s\"}", FirmwareStatusText(message.payload[0]));
  return CGI_CFM_DONE;
}

}  // namespace

int DeviceActionReq() { return ActionPart(kDeviceAction_req); }
int DeviceActionCfm(const EmdFrame& message) { return ActionResult(message, kDeviceAction_cfm); }
int UserActionReq() { return ActionPart(kUserAction_req); }
int UserActionCfm(const EmdFrame& message) { return ActionResult(message, kUserAction_cfm); }

int DeviceActionSimpleReq() {
  const int device = Number(2);
  if (device < 1 || device > static_cast<int>(kBitCount) - 1) return CGI_REQ_BAD_ARGUMENT;
  ActionBitmap bitmap;
  bitmap.action = static_cast<uint8_t>(Number(1));
  bitmap.Set(static_cast<size_t>(device));
  return bitmap.Send(kDeviceAction_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int DeviceWriteReq() {
  wire::Writer out;
  out.le32(static_cast<uint32_t>(LeadingNumber(Param(1))));
  out.fixed_text(std::string_view{Param(2)}.substr(0, 13), 14);
  out.fixed_text(std::string_view{Param(3)}.substr(0, 15), 16);
  out.fixed_text(std::string_view{Param(4)}.substr(0, 63), 64);
  return SendEmd(kAdminOptionsEvent, kDeviceWrite_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int DeviceWriteCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, kDeviceWrite_cfm)) return CGI_CFM_NOT_MINE;
  if (!IsEmdMsgValid(message, 1)) return CGI_CFM_DONE;
  const uint8_t status = message.payload[0];
  State().cgi.output =
      status == 0 ? "{\"error\": \"none\"}" : Format("{\"error\": \"%s\"}", UserDbStatusText(status));
  return CGI_CFM_DONE;
}

int FirmwareImportReq() { return SendByte(kAdminOptionsEvent, kFirmwareImport_req); }
int FirmwareImportCfm(const EmdFrame& message) { return FirmwareStatus(message, kFirmwareImport_cfm); }
int FirmwareDeleteReq() { return SendByte(kAdminOptionsEvent, kFirmwareDelete_req); }
int FirmwareDeleteCfm(const EmdFrame& message) { return FirmwareStatus(message, kFirmwareDelete_cfm); }
int FirmwareInfoReq() { return SendByte(kAdminOptionsEvent, kFirmwareInfo_req); }

int FirmwareInfoCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, kFirmwareInfo_cfm)) return CGI_CFM_NOT_MINE;
  if (!IsEmdMsgValid(message, 129)) return CGI_CFM_DONE;
  wire::Reader in{message.payload};
  const uint8_t status = in.u8();
  const std::string swpcs = HtmlEscapedAscii(in.fixed_text(64));
  const std::string build = HtmlEscapedAscii(in.fixed_text(64));
  State().cgi.output = Format("{\"error\": \"%s\", \"swpcs\": \"%s\", \"build\": \"%s\"}",
                              FirmwareStatusText(status), swpcs.c_str(), build.c_str());
  return CGI_CFM_DONE;
}

int FuotaUpdateReq() {
  const int mode = Number(1);
  const auto count = static_cast<uint16_t>(Number(5));
  const bool with_list = (mode == 1 || mode == 2) && (count <= kFuotaShortList || Number(6) != 0);
  const std::vector<std::string_view> devices = Split(Param(8), ',');
  // A list that one payload cannot hold, or that names fewer devices than it counts, is refused.
  if (with_list && (count > kFuotaLongestList || devices.size() < count)) return CGI_REQ_BAD_ARGUMENT;
  truncate("/tmp/vxrhandsetupdate.tmp", 0);  // the progress of an earlier update is over
  wire::Writer out;
  out.u8(static_cast<uint8_t>(mode)).u8(static_cast<uint8_t>(Number(2))).u8(static_cast<uint8_t>(Number(3)));
  out.fixed_text(std::string_view{Param(4)}.substr(0, 5), 6);
  out.le16(count).u8(static_cast<uint8_t>(Number(6))).u8(static_cast<uint8_t>(Number(7)));
  if (with_list) {
    for (size_t i = 0; i < count; ++i) out.le16(static_cast<uint16_t>(LeadingNumber(devices[i])));
  }
  return SendEmd(kSystemOptionsEvent, kFuotaUpdate_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int FuotaUpdateCfm(const EmdFrame& message) {
  if (message.event != kSystemOptionsEvent || message.sub_event != kFuotaUpdate_cfm) return CGI_CFM_NOT_MINE;
  wire::Reader in{message.payload};
  const uint8_t type = in.u8(), error = in.u8();
  State().cgi.output = Format("{\"error\": \"none\", \"HandsetType\":\"%d\", \"Error\":\"%d\"}", type, error);
  return CGI_CFM_DONE;
}

int FuotaUploadedFilesReq() {
  wire::Writer out;
  out.u8(static_cast<uint8_t>(Number(1)));
  size_t files = 0;
  for (std::string_view part : Split(Param(2), ',')) {
    if (++files > kMaxUploadedFiles) break;
    out.text(part.substr(0, 9));
  }
  return SendEmd(kSystemOptionsEvent, kUploadedFiles_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int FuotaUploadedFilesCfm(const EmdFrame& message) {
  if (message.event != kSystemOptionsEvent || message.sub_event != kUploadedFiles_cfm)
    return CGI_CFM_NOT_MINE;
  const uint8_t count = message.payload.empty() ? 0xFF : message.payload[0];
  if (count > kMaxUploadedFiles) {
    State().cgi.output = "{\"error\": \"none\", \"NoOfFiles\":\"0\", \"files\": []}";
    return CGI_CFM_DONE;
  }
  std::string answer = Format("{\"error\": \"none\", \"NoOfFiles\":\"%d\", \"files\": [", count);
  size_t at = 1;
  for (uint8_t i = 0; i < count; ++i) {
    const std::string part = strEncode(Escape::kLatin1, 10, message.payload, at);
    const std::string description = strEncode(Escape::kLatin1, 30, message.payload, at);
    const std::string pcs = strEncode(Escape::kLatin1, 5, message.payload, at);
    if (i > 0) answer += ",";
    answer += Format("{\"error\": \"none\", \"partno\": \"%s\", \"description\": \"%s\", \"pcs\": \"%s\"}",
                     part.c_str(), description.c_str(), pcs.c_str());
  }
  State().cgi.output = answer + "]}";
  return CGI_CFM_DONE;
}

int UploadHandsetFileReq() {
  return StartFileUpload(static_cast<uint16_t>(Number(1)), kHandsetFirmwareFile) == 0 ? CGI_REQ_SENT
                                                                                      : CGI_REQ_SEND_ERROR;
}

int UploadCsvFileReq() {
  return StartFileUpload(kUserImportFile, kUserImportCsvFile) == 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int ImportExportUserReq() {
  const uint8_t payload[] = {static_cast<uint8_t>(Number(1)), static_cast<uint8_t>(Number(2))};
  return SendEmd(kSystemOptionsEvent, kImportExport_req, payload) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int ImportExportUserCfm(const EmdFrame& message) {
  if (message.event != kSystemOptionsEvent || message.sub_event != kImportExport_cfm) return CGI_CFM_NOT_MINE;
  wire::Reader in{message.payload};
  const uint8_t error = in.u8();
  const std::string text = HtmlEscapedAscii(
      wire::TextUpToNul(message.payload.subspan(std::min<size_t>(1, message.payload.size()))).substr(0, 100));
  State().cgi.output =
      Format("{\"error\": \"none\", \"Error\":\"%d\", \"ErrorTxt\":\"%s\"}", error, text.c_str());
  return CGI_CFM_DONE;
}

}  // namespace webmgr
