// The pages of the interfaces to other systems: phone book, TAP paging, the serial port, handset sharing,
// Lync, the system access code, XML-RPC, UPnP, provisioning, and the company and e-mail data of the reports.
#include <array>
#include <cstring>
#include <span>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

constexpr uint8_t kLdapBindPassword = 5;  // the phone-book data type that is never shown
constexpr char kPhonebookFile[] = "/var/www/boa/html/upload/phonebookfile";
constexpr uint16_t kPhonebookFileType = 3;
constexpr size_t kTextLimit = 260;  // a parameter and its NUL

std::string Phonebook(const Payload& p) {
  const bool secret = p.u8(2) == kLdapBindPassword;
  return Json{}("errors", p.u8(0))("more", p.u8(1))("dataTypes", p.u8(2))("data",
                                                                          secret ? "" : p.text_at(3, 256))
      .str();
}

// --- TAP: the write sends back the block of the last read with the parameters in their places.

constexpr size_t kTapBlock = 53, kTapTextArea = 100;

std::array<uint8_t, kTapBlock + kTapTextArea>& TapBlock() {
  static std::array<uint8_t, kTapBlock + kTapTextArea> block{};
  return block;
}

struct TapByte {
  std::string_view key;
  size_t offset;
};
// In the order of the TAP object's keys; the parameters of the write follow it.
constexpr TapByte kTapBytes[] = {{"shelf", 0},
                                 {"eol_level", 5},
                                 {"response_code", 6},
                                 {"send_msf_setting", 8},
                                 {"ignore_checksum_error", 10},
                                 {"no_login", 11},
                                 {"sms_action", 16},
                                 {"sms_response_enabler", 17},
                                 {"sms_led_ctrl", 18},
                                 {"sms_icon_no", 19},
                                 {"sms_prio_color", 20},
                                 {"setupspec1", 21},
                                 {"sms_alert_tone", 22},
                                 {"sms_alert_pattern", 23},
                                 {"sms_alert_volume", 24},
                                 {"sms_alert_timeout", 25},
                                 {"sms_display_timeout", 26},
                                 {"extract_callback", 49},
                                 {"remove_callback", 50},
                                 {"cbn_pos", 51},
                                 {"cbn_pos_letter", 52}};
constexpr TapByte kTapLateBytes[] = {{"add_hash_to_cbn", 28}, {"max_simultanious_msf", 27}};
constexpr std::string_view kTapTexts[] = {"cbn_prefix_add", "cbn_fill", "cbn_replace",
                                          "nurse_care_line_release", "sst_string"};
constexpr size_t kTapTextSizes[] = {64, 32, 32, 128, 64};
constexpr size_t kTapLogMethod = 12;  // answered as a digit, written as a number

std::string Tap(const Payload& p) {
  auto& block = TapBlock();
  block.fill(0);
  for (size_t i = 0; i < block.size(); ++i) block[i] = p.u8(i);
  const Payload area{ByteView{block}.subspan(kTapBlock)};
  std::array<std::string, 5> texts;
  size_t at = 0;
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = area.text(at, kTapTextSizes[i]);
  Json answer;
  for (const TapByte& field : kTapBytes) answer(field.key, block[field.offset]);
  for (size_t i = 0; i < 4; ++i) answer(kTapTexts[i], texts[i]);
  for (const TapByte& field : kTapLateBytes) answer(field.key, block[field.offset]);
  return answer(kTapTexts[4], texts[4]).str();
}

bool SaveTap(wire::Writer& out) {
  auto& block = TapBlock();
  block[0] = Byte(1);
  for (size_t i = 1; i < std::size(kTapBytes); ++i) block[kTapBytes[i].offset] = Byte(i + 1);
  block[kTapLateBytes[0].offset] = Byte(26);
  block[kTapLateBytes[1].offset] = Byte(27);
  if (block[kTapLogMethod] >= '0' && block[kTapLogMethod] <= '9') block[kTapLogMethod] -= '0';
  out.u8(Byte(1)).u8(0).u8(1).bytes(ByteView{block}.subspan(4, kTapBlock - 4));
  out.text(ParamCut(22, 29)).text(ParamCut(23, 11)).text(ParamCut(24, 11)).text(ParamCut(25, 15));
  // The server would take a sixth text as the TAP password and erase it.
  out.text(ParamCut(28, 9));
  return true;
}

// --- The others.

std::string Rs232(const Payload& p) {
  return Json{}("shelf", p.u8(0))("data_bits", static_cast<char>(p.u8(6)))(
             "stop_bits", static_cast<char>(p.u8(7)))("parity", static_cast<char>(p.u8(8)))(
             "flow_control", p.u8(9))("modem_init", p.u8(10))("mes_protocol", p.u8(11))(
             "baud_rate", static_cast<int>(LeadingNumber(p.raw(12, 10))))
      .str();
}

bool SetRs232(wire::Writer& out) {
  const char parity = Param(4).empty() ? '\0' : Param(4)[0];
  out.u8(Byte(1)).u8(0).u8(1).u8(Byte(2)).u8(Byte(3)).u8(static_cast<uint8_t>(parity));
  out.u8(Byte(5)).u8(Byte(6)).u8(Byte(7)).text(ParamCut(8, 9));
  return true;
}

std::string HandsetSharing(const Payload& p) {
  Json answer;
  answer("max_simul_users", p.u8(0))("timeout_simul_users", p.u8(1))("timeout_assignment", p.u8(2));
  answer("hs_react_multicharger", p.u8(3));
  size_t at = 4;
  for (int i = 1; i <= 8; ++i) answer(Format("text%d", i), p.text(at, 48));
  return answer.str();
}

bool SetHandsetSharing(wire::Writer& out) {
  for (size_t i = 1; i <= 4; ++i) out.u8(Byte(i));
  for (size_t i = 5; i <= 12; ++i) out.text(ParamCut(i, 47));
  return true;
}

std::string Lync(const Payload& p) {
  return Json{}("Error", p.u8(0))("LyncEnabled", p.u8(1))("LyncTrusted", p.u8(2)).str();
}

std::string AccessCode(const Payload& p) {
  if (p.u8(0) != 0) return ErrorText("error_receiving_system_access_code_confirm");
  return Json{}("sac", p.text_at(1, 9)).str();
}

std::string XmlRpc(const Payload& p) {
  if (p.u8(0) != 0) return ErrorText("error_receiving_applications_activate_confirm");
  return Json{}("xml_rpc", p.u8(1)).str();
}

const char* CredentialsStatusText(uint8_t status) {
  switch (status) {
    case 0: return "none";
    case 1:
    case 2: return "Invalid character or too many characters in Username";
    default: return "Unknown Error.";
  }
}

std::string Provisioning(const Payload& p) {
  const bool no_time = p.u8(4) == 0xFF && p.u8(5) == 0xFF;
  size_t at = 8;
  const std::string url = p.text(at, 200);
  const std::string firmware = p.text(at, 200);
  return Json{}("provis_error", p.u8(0))("methode", p.u8(1))("interval", p.le16(2))(
             "time", no_time ? std::string{} : Format("%02x:%02x", p.u8(4), p.u8(5)))("Notify", p.u8(6))(
             "Import", p.u8(7))("url", url)("firmware", firmware)
      .str();
}

uint8_t Choice(std::string_view text, const char* first, const char* second) {
  if (std::strncmp(std::string{text}.c_str(), first, 9) == 0) return 1;
  if (std::strncmp(std::string{text}.c_str(), second, 9) == 0) return 2;
  return 0;
}

bool WriteProvisioning(wire::Writer& out) {
  out.u8(Choice(Param(1), "dhcp", "static")).le16(static_cast<uint16_t>(Number(2))).u8(Byte(3)).u8(Byte(4));
  out.u8(Choice(Param(5), "update", "reboot")).u8(Byte(6)).text(ParamCut(7, 128)).text(ParamCut(8, 128));
  return true;
}

std::string Company(const Payload& p) {
  if (p.size() <= 10) return ErrorText("error_receiving_company_info");
  static constexpr std::string_view kKeys[] = {"name",         "address", "zip",     "city",
                                               "state",        "country", "contact", "direct_phone",
                                               "direct_email", "phone",   "fax"};
  Json answer;
  size_t at = 0;
  for (std::string_view key : kKeys) answer(key, p.text(at, 256));
  return answer.str();
}

// Texts of up to 259 characters each: the last that does not fit the message is cut.
void PutTexts(wire::Writer& out, size_t first, size_t last) {
  std::vector<uint8_t> texts;
  for (size_t i = first; i <= last; ++i)
    PutNullTerminatedStr(texts, kEmdMaxPayload - out.size(), Param(i), kTextLimit);
  out.bytes(texts);
}

std::string Email(const Payload& p) {
  static constexpr std::string_view kKeys[] = {
      "smtp_address", "smtp_user", "reply_address", "recipient", "cc1", "cc2", "cc3"};
  Json answer;
  answer("smt", p.u8(0))("smtp_port", p.le16(1));
  size_t at = 3;
  for (std::string_view key : kKeys) answer(key, p.text(at, 256));
  return answer.str();
}

std::string Status(const Payload& p, const char* error) { return ErrorText(p.u8(0) != 0 ? error : "none"); }

bool Byte1(wire::Writer& out) {
  out.u8(Byte(1));
  return true;
}

bool Bytes12(wire::Writer& out) {
  out.u8(Byte(1)).u8(Byte(2));
  return true;
}

bool Bytes123(wire::Writer& out) {
  out.u8(Byte(1)).u8(Byte(2)).u8(Byte(3));
  return true;
}

// clang-format off
const SimpleCommand kRows[] = {
    {"getphonebook", kSystemOptionsEvent, 0x56, Byte1, kSystemOptionsEvent, 0x57, Phonebook},
    {"readtapsettings", kSystemOptionsEvent, 0xB2, Bytes123, kSystemOptionsEvent, 0xB3, Tap},
    {"savetapsettings", kSystemOptionsEvent, 0xB2, SaveTap, kSystemOptionsEvent, 0xB3, Tap},
    {"getrs232data", kSystemOptionsEvent, 0xB0, Bytes123, kSystemOptionsEvent, 0xB1, Rs232},
    {"setrs232data", kSystemOptionsEvent, 0xB0, SetRs232, kSystemOptionsEvent, 0xB1, Rs232},
    {"getHS", kSystemOptionsEvent, 0xBC, nullptr, kSystemOptionsEvent, 0xBD, HandsetSharing},
    {"setHS", kSystemOptionsEvent, 0xBA, SetHandsetSharing, kSystemOptionsEvent, 0xBB,
     [](const Payload& p) { return Status(p, "error receiving Handset sharing data"); }},
    {"getLyncConfig", kSystemOptionsEvent, 0xC9, nullptr, kSystemOptionsEvent, 0xCB, Lync},
    {"setLyncConfig", kSystemOptionsEvent, 0xCA, Bytes12, kSystemOptionsEvent, 0xCB, Lync},
    {"getsac", kSystemOptionsEvent, 0x5F, nullptr, kSystemOptionsEvent, 0x60, AccessCode, 0,
     "error_requesting_system_access_code"},
    {"setsac", kSystemOptionsEvent, 0x5E, [](wire::Writer& out) { out.text(ParamCut(1, 8)); return true; },
     kSystemOptionsEvent, 0x60, AccessCode, 0, "error_requesting_set_system_access_code"},
    {"getxmlrpc", kSystemOptionsEvent, 0x5C, nullptr, kSystemOptionsEvent, 0x5D, XmlRpc, 0,
     "error_requesting_applications_activate_read"},
    {"setxmlrpc", kSystemOptionsEvent, 0x5B, Byte1, kSystemOptionsEvent, 0x5D, XmlRpc, 0,
     "error_requesting_applications_activate_write"},
    {"getxmlrpcpass", kSystemOptionsEvent, 0x59, nullptr, kSystemOptionsEvent, 0x5A, [](const Payload& p) {
       if (p.u8(0) != 0) return ErrorText("error_receiving_application_credentials_confirm");
       return Json{}("username", p.text_at(1, 33))("pass", "").str(); },
     0, "error_requesting_get_application_credentials"},
    // The password goes on to the server and is never shown; one longer than its field is refused, not cut.
    {"setxmlrpcpass", kSystemOptionsEvent, 0x58, [](wire::Writer& out) {
       if (Param(2).size() > 32) return false;
       out.text(ParamCut(1, 32)).text(Param(2));
       return true; },
     kSystemOptionsEvent, 0x5A, [](const Payload& p) {
       return Json{CredentialsStatusText(p.u8(0))}("username", p.u8(0) == 0 ? p.text_at(1, 33) : "")("pass", "")
           .str(); },
     0, "error_requesting_set_application_credentials"},
    {"getupnpsettings", kSystemOptionsEvent, 0x8C, nullptr, kSystemOptionsEvent, 0x8D, [](const Payload& p) {
       return Json{}("upnp_enable", p.u8(0))("upnp_broadcast", p.u8(1)).str(); }},
    {"readprovisioning", kSystemOptionsEvent, 0xAC, nullptr, kSystemOptionsEvent, 0xAD, Provisioning},
    {"writeprovisioning", kSystemOptionsEvent, 0xAA, WriteProvisioning, kSystemOptionsEvent, 0xAB,
     [](const Payload& p) { return Json{}("provis_error", p.u8(0)).str(); }},
    {"getcompanyinfo", kInstallationInfoEvent, 0x20, nullptr, kInstallationInfoEvent, 0x22, Company},
    {"setcompanyinfo", kInstallationInfoEvent, 0x21, [](wire::Writer& out) { PutTexts(out, 1, 11); return true; },
     kInstallationInfoEvent, 0x27, [](const Payload& p) { return Status(p, "error_setting_company_info"); }},
    {"getemailinfo", kInstallationInfoEvent, 0x23, nullptr, kInstallationInfoEvent, 0x25, Email},
    {"setemailinfo", kInstallationInfoEvent, 0x24, [](wire::Writer& out) {
       out.u8(Byte(1)).le16(static_cast<uint16_t>(Number(2)));
       PutTexts(out, 3, 9);
       return true; },
     kInstallationInfoEvent, 0x28, [](const Payload& p) { return Status(p, "error_setting_mail_info"); }},
    {"setsmtppassword", kInstallationInfoEvent, 0x26,
     [](wire::Writer& out) { out.text(ParamCut(1, 259)).u8(0).u8(0).u8(0); return true; },
     kInstallationInfoEvent, 0x29, [](const Payload& p) { return Status(p, "error_setting_smtppassword_info"); }},
};
// clang-format on

// --- UPnP discovery: the answers come in parts, which the page polls.

constexpr size_t kUpnpRing = 64;
constexpr size_t kUpnpRecord = 196;

struct UpnpDevice {
  uint32_t serial = 0;
  std::string url_base;
  std::string description;
};

struct UpnpDiscovery {
  std::array<UpnpDevice, kUpnpRing> ring;
  size_t count = 0;
  size_t shown = 0;
  bool done = false;
};

UpnpDiscovery& Upnp() {
  static UpnpDiscovery discovery;
  return discovery;
}

void WriteDeviceList() {
  UpnpDiscovery& upnp = Upnp();
  std::string& output = State().cgi.output;
  output = Format("{\"error\":\"none\", \"more\":\"%d\" , \"devs\": [", upnp.done ? 0 : 1);
  const size_t first = std::max(upnp.shown, upnp.count > kUpnpRing ? upnp.count - kUpnpRing : 0);
  for (size_t i = first; i < upnp.count; ++i) {
    const UpnpDevice& device = upnp.ring[i % kUpnpRing];
    if (i > first) output += ',';
    output += Format("{\"serial\": \"%u\", \"urlbase\": \"%s\", \"desc\": \"%s\"}", device.serial,
                     device.url_base.c_str(), device.description.c_str());
  }
  output += "]}";
  upnp.shown = upnp.count;
}

// --- The phone book saved, and its file after it.

struct PhonebookSave {
  bool file = false;
  bool uploading = false;
};

PhonebookSave& Save() {
  static PhonebookSave save;
  return save;
}

}  // namespace

std::span<const SimpleCommand> IntegrationRows() { return kRows; }

int WriteUpnpReq() {
  const uint8_t payload[] = {Byte(1), Byte(2)};
  return AnswerSent(SendEmd(kSystemOptionsEvent, 0x8A, payload), "Error writing UPnp");
}

int SendEmailReportReq() {
  if (SendEmd(kSystemOptionsEvent, 0x50) <= 0) {
    State().cgi.output = SendFailure("error_requesting_send_email_report");
    return CGI_REQ_DONE;
  }
  SendTraceLevelReq(0);
  WriteFile("/tmp/vxrtrace.tmp", "");
  WriteFile("/tmp/vxremail.tmp", "");
  State().cgi.output = ErrorText("none");
  return CGI_REQ_DONE;
}

int UpnpDiscoverReq() {
  Upnp().count = Upnp().shown = 0;
  Upnp().done = false;
  const uint8_t payload[] = {Byte(1)};
  if (SendEmd(kAdminOptionsEvent, 0x40, payload) <= 0) return CGI_REQ_SEND_ERROR;
  WriteDeviceList();
  return CGI_REQ_ANSWER_WAIT;
}

int UpnpDiscoverMoreReq() {
  WriteDeviceList();
  return Upnp().done ? CGI_REQ_DONE : CGI_REQ_ANSWER_WAIT;
}

int UpnpDiscoverCfm(const EmdFrame& message) {
  if (!IsAdminOptionsMsg(message, 0x41)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  const uint16_t records = p.le16(1);
  if (!IsEmdMsgValid(message, records * kUpnpRecord + 3)) return CGI_CFM_DONE;
  UpnpDiscovery& upnp = Upnp();
  for (size_t i = 0; i < records; ++i) {
    const ByteView record = message.payload.subspan(3 + i * kUpnpRecord, kUpnpRecord);
    UpnpDevice& device = upnp.ring[upnp.count++ % kUpnpRing];
    device.serial = Payload{record}.le32(0);
    device.url_base = Payload{record.subspan(4, 128)}.text_at(0, 384);
    device.description = Payload{record.subspan(132, 64)}.text_at(0, 192);
  }
  upnp.done = p.u8(0) != 0;
  return CGI_CFM_MORE;
}

int SavePhonebookReq() {
  PhonebookSave& save = Save();
  save.uploading = false;
  if (Number(2) == 0) save.file = Param(3) == "csv" && Number(4) > 0;
  wire::Writer out;
  out.u8(Byte(1)).u8(Byte(2)).text(ParamCut(3, 255));
  return SendEmd(kSystemOptionsEvent, 0x55, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int SavePhonebookCfm(const EmdFrame& message) {
  PhonebookSave& save = Save();
  if (save.uploading) {
    const int result = FileUploadCfm(message);
    if (result != CGI_CFM_NOT_MINE) save.file = false;
    return result;
  }
  if (!Is(message, kSystemOptionsEvent, 0x57)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  State().cgi.output = Phonebook(p);
  if (p.u8(1) != 0 || !save.file) return CGI_CFM_DONE;
  if (StartFileUpload(kPhonebookFileType, kPhonebookFile) != 0) {
    State().cgi.output = ErrorText("error_starting_file_load");
    return CGI_CFM_DONE;
  }
  save.uploading = true;
  return CGI_CFM_MORE;
}

}  // namespace webmgr
