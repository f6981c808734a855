// The system pages: the size of the system, each shelf's software, hardware and environment, date and time,
// the network settings and diagnosis, NTP, the language and the return to defaults.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/indications.h"

namespace webmgr {
namespace {

constexpr char kDiagnoseFile[] = "/tmp/vxrnetworkdiagnose.tmp";
// Sets the number of slots kept, the highest count that ShelfInfoReq takes and the divisor that
// keeps a slot index in range, so all three change together.
constexpr size_t kShelfCount = 8;

// Serves both the read and the write of the IP configuration. Codes without a case, such as 1, 3
// and 4, fall to the default text.
const char* IpConfigStatusText(uint8_t status) {
  switch (status) {
    case 0: return "Success";
    case 2: return "Not allowed in specified shelf/card";
    case 5: return "Early request is already pending";
    case 6: return "Invalid IPv4 Address";
    case 7: return "Invalid IPv4 Method";
    case 8: return "Invalid VLAN Id([1-4094])";
    case 9: return "Invalid HTTP Port[1-56000]";
    case 10: return "Invalid EMD TCP/IP Port[1025 - 65000]";
    default: return "Unknown Status Code";
  }
}

// The keys of the 23 texts of the IP configuration answer; empty for those that are not shown.
constexpr std::string_view kIpConfigKeys[] = {"ip",
                                              "gw",
                                              "sm",
                                              "use_dhcp",
                                              "use_auto_dns",
                                              "dns_domain",
                                              "dns_primary",
                                              "dns_secondary",
                                              "",
                                              "http_port",
                                              "telnet_port",
                                              "ipv4_enable",
                                              "ipv6_enable",
                                              "ipv6_mode",
                                              "ipv6_address",
                                              "ipv6_prefix",
                                              "ipv6_gateway",
                                              "",
                                              "",
                                              "",
                                              "",
                                              "ipv4_vlan",
                                              "dns_hostname"};

// Bytes 0 and 1 are passed over, byte 2 is the status and the texts begin at byte 3. With a status
// other than 0 no text is read and the answer holds the error alone.
std::string IpConfig(const Payload& p) {
  const uint8_t status = p.u8(2);
  if (status != 0) return Format("{\"error\": \"error_getting_ipconfig: %s\"}\n", IpConfigStatusText(status));
  Json answer;
  size_t at = 3;
  for (std::string_view key : kIpConfigKeys) {
    // The text is read even when its key is empty, because the read moves the position on.
    // Skipping the read would put every later value under the wrong key.
    const std::string value = p.text(at, 256);
    if (!key.empty()) answer(key, value);
  }
  return answer.str();
}

// p3 to p20 in the order of the answer's texts, its ninth (the MAC address) left out, with their limits.
struct IpText {
  // The number of the page's parameter, counted from 1. The order in the table is the order on the
  // wire, so parameter 5 (gateway) goes out before parameter 4 (subnet mask), and parameter 8
  // (host name) goes last.
  size_t param;  // 0: an empty text
  size_t limit;
};
// There are 22 entries for the answer's 23 texts. The four {0, 0} entries hold the places of texts
// that the page does not set; without them the VLAN and the host name would move up four places.
constexpr IpText kIpConfigTexts[] = {{3, 31},  {5, 31},  {4, 31},  {6, 14},  {7, 14},  {9, 127},
                                     {10, 31}, {11, 31}, {12, 14}, {13, 14}, {14, 15}, {15, 15},
                                     {16, 15}, {17, 47}, {18, 3},  {19, 47}, {0, 0},   {0, 0},
                                     {0, 0},   {0, 0},   {20, 4},  {8, 127}};

// Lengths are cut here but contents are not checked. A refused address, VLAN or port comes back as
// a status, which the setipconfig row puts into words.
bool SetIpConfig(wire::Writer& out) {
  out.u8(Byte(1)).u8(Byte(2));
  for (const IpText& text : kIpConfigTexts) out.text(text.param ? ParamCut(text.param, text.limit) : "");
  return true;
}

// Shared by the read and the write of the NTP settings, since both wait for sub-event 0x2B. The
// size bounds each of the two texts: 128 for the read, 100 for the write.
std::string Ntp(const Payload& p, size_t size) {
  if (p.u8(0) != 0) return Format("{\"error\": \"error_receiving_ntp_config_confirm: %d\"}", p.u8(0));
  size_t at = 3;
  // The server name has to be read before the POSIX string, as both reads use the same running
  // position. That is why they stand apart from the chained call below.
  const std::string server = p.text(at, size);
  const std::string posix = p.text(at, size);
  return Json{}("enabled", p.u8(1))("time_zone", p.u8(2))("ntp_server", server)("posix_string", posix).str();
}

bool SetNtp(wire::Writer& out) {
  // With NTP switched off, four zero bytes are the whole payload, and the time zone, server and
  // POSIX string given by the page are not sent.
  if (Byte(1) == 0) {
    out.le32(0);
    return true;
  }
  out.u8(Byte(1)).u8(Byte(2)).text(ParamCut(3, 99)).text(ParamCut(4, 99));
  return true;
}

std::string Language(const Payload& p) {
  if (p.u8(0) != 0) return ErrorText("error_receiving_language_confirm");
  // The language is two raw characters after the status byte, not a text with an end of its own.
  return Json{}("LanguageSetting", p.raw(1, 2)).str();
}

// Sends exactly three bytes: two characters and a zero. "en" becomes 65 6E 00 in hexadecimal, and
// a shorter code is filled up with zeros, so "e" gives 65 00 00. Characters after the second are
// dropped.
bool SetLanguage(wire::Writer& out) {
  const std::string& code = Param(1);
  out.u8(code.size() > 0 ? static_cast<uint8_t>(code[0]) : 0)
      .u8(code.size() > 1 ? static_cast<uint8_t>(code[1]) : 0);
  out.u8(0);
  return true;
}

// The fields of a date or time written in decimal, read as hexadecimal: the digits become BCD.
bool ReadBcdFields(std::string_view text, char separator, std::array<unsigned long, 3>& fields,
                   bool last_to_colon) {
  // The first two fields must end in the separator. The third runs to the end of the text or, with
  // last_to_colon, to the first colon if there is one.
  for (size_t i = 0; i < 3; ++i) {
    const size_t end =
        i < 2 ? text.find(separator) : (last_to_colon ? text.find(':') : std::string_view::npos);
    if (i < 2 && end == std::string_view::npos) return false;
    const std::string field{text.substr(0, end)};
    // An empty field is refused here because strtoul would turn it into 0 without a sign of
    // failure.
    if (field.empty()) return false;
    // Base 16 turns the decimal digits straight into BCD: "2024" becomes 0x2024 and "15" becomes
    // 0x15, not 0x0F. Ranges are not checked at this point.
    fields[i] = std::strtoul(field.c_str(), nullptr, 16);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return true;
}

// Both texts are taken apart before anything is written, so a bad date or time leaves the payload
// empty. A date and time that can be read but that the server refuses come back as
// invalid_date_and_time.
bool SetDateTime(wire::Writer& out) {
  std::array<unsigned long, 3> date{}, time{};
  const bool date_ok = ReadBcdFields(Param(1), '-', date, true);
  const bool time_ok = ReadBcdFields(Param(2), ':', time, false);
  if (!date_ok) LogMessage(kLogError, "#%s - Invalid date format: %s", "SetDatetimeReq", Param(1).c_str());
  if (!date_ok || !time_ok) {
    LogMessage(kLogError, "#%s - Invalid time format: %s", "SetDatetimeReq", Param(2).c_str());
    return false;
  }
  // The wire order is year, day, month, while the text has the month in the middle. "2024-03-15"
  // goes out as the bytes 24 20 15 03 in hexadecimal, the year with its low byte first.
  out.le16(static_cast<uint16_t>(date[0]))
      .u8(static_cast<uint8_t>(date[2]))
      .u8(static_cast<uint8_t>(date[1]));
  // The time keeps the order of its text, one BCD byte a field: "08:30:05" becomes 08 30 05 in
  // hexadecimal.
  for (const unsigned long field : time) out.u8(static_cast<uint8_t>(field));
  return true;
}

// The payload of both getipstatus and getipconfig; their answers carry the status in byte 2,
// behind two other bytes.
bool Bytes12(wire::Writer& out) {
  out.u8(Byte(1)).u8(Byte(2));
  return true;
}

// clang-format off
const SimpleCommand kRows[] = {
    {"getsystemsize", kSystemOptionsEvent, 0x90, [](wire::Writer& out) { out.u8(Byte(1)); return true; },
     kSystemOptionsEvent, 0x91, [](const Payload& p) {
       return Json{}("shelf_count", p.u8(0))("max_user_id", p.le16(1))("max_device_id", p.le16(3)).str(); }},
    {"getdatetime", kSystemOptionsEvent, 0x2D, nullptr, kSystemOptionsEvent, 0x2E,
     [](const Payload& p) { return Json{}("datetime", p.raw(0, 19)).str(); }},
    {"setdatetime", kSystemOptionsEvent, 0x2F, SetDateTime, kSystemOptionsEvent, 0x30, [](const Payload& p) {
       return p.u8(0) == 0 ? ErrorText("none") : ErrorText("invalid_date_and_time"); }},
    {"getipstatus", kSystemOptionsEvent, 0x9C, Bytes12, kSystemOptionsEvent, 0x9D, [](const Payload& p) {
       // Sub-event 0x9D also brings the output of the network diagnosis. There byte 2 is compared
       // with the requested kind, while here anything but 0 is an error.
       if (p.u8(2) != 0) return Format("{\"error\": \"error_receiving_get_ipstatus_confirm: %d\"}\n", p.u8(2));
       return Json{}("status", p.text_at(3, 1024)).str(); }},
    {"getipconfig", kSystemOptionsEvent, 0x88, Bytes12, kSystemOptionsEvent, 0x89, IpConfig},
    {"setipconfig", kSystemOptionsEvent, 0x86, SetIpConfig, kSystemOptionsEvent, 0x87, [](const Payload& p) {
       if (p.u8(2) == 0) return ErrorText("none");
       return Format("{\"error\": \"error_setting_ipconfig: %s\"}\n", IpConfigStatusText(p.u8(2))); }},
    {"getntpconfig", kSystemOptionsEvent, 0x2A, nullptr, kSystemOptionsEvent, 0x2B,
     [](const Payload& p) { return Ntp(p, 128); }},
    {"setntpconfig", kSystemOptionsEvent, 0x29, SetNtp, kSystemOptionsEvent, 0x2B,
     [](const Payload& p) { return Ntp(p, 100); }},
    {"getlanguage", kSystemOptionsEvent, 0xD1, nullptr, kSystemOptionsEvent, 0xD2, Language},
    {"setlanguage", kSystemOptionsEvent, 0xD0, SetLanguage, kSystemOptionsEvent, 0xD2, Language},
};
// clang-format on

// --- The answers of every shelf.

enum class ShelfInfo { kSystem, kHardware, kEnvironment };

// What is known of one shelf. Slots live as long as the program, so the texts of an earlier answer
// stay until a later one replaces them; StoreShelf relies on this when the mask leaves a text out.
struct ShelfSlot {
  uint8_t shelf = 0;
  // Set by the request and cleared by the shelf's answer. A slot still pending at the timeout is
  // written as an error object.
  bool pending = false;
  // Set by ShelfInfoReq before the answer is known, and read by ErrorObject for a slot that stayed
  // pending.
  std::string error;
  std::array<std::string, 5> software;   // part number, edition, system ARI, native ARI, build time
  std::array<std::string, 19> hardware;  // backplane and CPU PCS, 8 x (card type, PCS), CPU type
  // The raw code; ShelfTypeText turns it into a designation when the object is written.
  uint8_t shelf_type = 0;
  uint32_t temperature = 0;
  std::array<uint8_t, 4> power_supplies{};
};

// One collection serves the software, hardware and environment commands. The request resets the
// counts and marks the slots, the answers fill them, and the last answer or the timeout closes the
// list.
struct ShelfCollection {
  std::array<ShelfSlot, kShelfCount> slots;
  // The number of shelves asked for, 1 to 8 once a request has been accepted. Loops over the slots
  // stop here, so marks left in later slots do no harm.
  size_t expected = 0;
  size_t answers = 0;
  // Zero means that the next object gets no comma before it. It must go back to 0 whenever the
  // output is started anew.
  size_t objects = 0;  // objects written into the answer
};

// Request, answers and timeout are separate calls, so the collection has to outlive each of them.
// It is made at the first use.
ShelfCollection& Shelves() {
  static ShelfCollection collection;
  return collection;
}

// The designations of the shelf types: this server, the analog shelf and the media-resource shelf.
constexpr char kServerModel[] = "IPDECT-8";
constexpr char kAnalogModel[] = "IPDECT-ANA";
constexpr char kMediaModel[] = "IPDECT-MR";

// Types 2 and 3 name the server together with its extension, type 4 the media-resource shelf
// alone. Type 2 gives "IPDECT-8 IPDECT-ANA"; 1 and 255 both give "IPDECT-8".
std::string ShelfTypeText(uint8_t type) {
  switch (type) {
    case 1:
    case 255: return kServerModel;
    case 2: return std::string{kServerModel} + " " + kAnalogModel;
    case 3: return std::string{kServerModel} + " " + kMediaModel;
    case 4: return kMediaModel;
    default: return "Unknown";
  }
}

// The keys belong to hardware[0] to hardware[17] by position: card n has its type at 2n and its
// PCS at 2n + 1, so card 3 is at 6 and 7. The last text, hardware[18], is the CPU type and is
// written apart from these.
constexpr std::string_view kHardwareKeys[] = {
    "hwpcs_backplane", "hwpcs_cpu",   "type_card1", "hwpcs_card1", "type_card2", "hwpcs_card2",
    "type_card3",      "hwpcs_card3", "type_card4", "hwpcs_card4", "type_card5", "hwpcs_card5",
    "type_card6",      "hwpcs_card6", "type_card7", "hwpcs_card7", "type_card8", "hwpcs_card8"};

std::string ShelfObject(ShelfInfo kind, const ShelfSlot& slot) {
  Json object;
  object("id", slot.shelf);
  switch (kind) {
    case ShelfInfo::kSystem:
      // The order of the keys differs from the order of the stored texts, so the indices do not
      // run upwards here.
      object("system_ari", slot.software[2])("native_ari", slot.software[3])("flash_part_number",
                                                                             slot.software[0]);
      object("flash_edition", slot.software[1])("build_time", slot.software[4]);
      break;
    case ShelfInfo::kHardware:
      for (size_t i = 0; i < std::size(kHardwareKeys); ++i) object(kHardwareKeys[i], slot.hardware[i]);
      object("shelf_type", ShelfTypeText(slot.shelf_type))("cpu_type", slot.hardware[18]);
      break;
    case ShelfInfo::kEnvironment:
      // A long long holds every uint32_t value, so a reading above the range of int does not turn
      // negative.
      object("temperature", static_cast<long long>(slot.temperature));
      for (int i = 0; i < 4; ++i)
        object(Format("powersupply%d", i + 1), slot.power_supplies[static_cast<size_t>(i)]);
      break;
  }
  return object.str();
}

// Describes a shelf whose answer did not come. The stored error goes in when the object is made,
// and the readings become placeholders: a dash for most texts, "0" for temperature and power
// supplies.
std::string ErrorObject(ShelfInfo kind, const ShelfSlot& slot) {
  Json object{slot.error};
  object("id", "45");
  switch (kind) {
    case ShelfInfo::kSystem:
      object("system_ari", "Error.")("native_ari", "-")("flash_part_number", "-")("flash_edition", "-")(
          "build_time", "-");
      break;
    case ShelfInfo::kHardware:
      for (std::string_view key : kHardwareKeys) object(key, "-");
      break;
    case ShelfInfo::kEnvironment:
      object("temperature", "0");
      for (int i = 1; i <= 4; ++i) object(Format("powersupply%d", i), "0");
      break;
  }
  return object.str();
}

void AppendObject(const std::string& object) {
  ShelfCollection& shelves = Shelves();
  // The count is tested before it goes up, so the first object gets no comma and the following
  // ones do.
  if (shelves.objects++ > 0) AppendOutput(",");
  AppendOutput(object);
}

// Leaves the list open. Whoever starts an answer with it must see that "]}" follows, on the last
// answer or at the timeout.
constexpr char kShelvesHead[] = "{\"error\": \"none\", \"shelves\": [";

// One request without a payload asks for all shelves, and ShelfInfoCfm then takes one answer per
// shelf. The count from the page is used to know when the list is complete; it is not sent.
int ShelfInfoReq(uint8_t sub_event) {
  const int count = Number(1);
  if (count < 1 || count > static_cast<int>(kShelfCount)) return CGI_REQ_BAD_ARGUMENT;
  ShelfCollection& shelves = Shelves();
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    // Marked before the request goes out, so that a shelf that stays silent already counts as
    // failed.
    shelves.slots[i].pending = true;
    shelves.slots[i].error = "Bad Data";
  }
  shelves.expected = static_cast<size_t>(count);
  shelves.answers = 0;
  shelves.objects = 0;
  return SendEmd(kSystemOptionsEvent, sub_event) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

// Byte 0, the shelf number, has been read by the caller. What follows depends on the kind, so the
// kind must match the sub-event that was checked.
void StoreShelf(ShelfInfo kind, ShelfSlot& slot, const Payload& p) {
  switch (kind) {
    case ShelfInfo::kSystem: {
      // All five texts are always there; a clear bit says that the slot keeps what it had.
      constexpr uint32_t kBits[] = {0x1, 0x2, 0x20, 0x40, 0x200};
      constexpr size_t kSizes[] = {50, 50, 20, 20, 20};
      // Bytes 1 to 4 are the mask and the texts begin at byte 5. A mask of 0x21 renews the part
      // number and the system ARI and leaves the other three as they were.
      const uint32_t mask = p.le32(1);
      size_t at = 5;
      for (size_t i = 0; i < 5; ++i) {
        // Read before the bit is tested, because the position has to move past a text that is not
        // kept.
        std::string text = p.text(at, kSizes[i]);
        if (mask & kBits[i]) slot.software[i] = std::move(text);
      }
      break;
    }
    case ShelfInfo::kHardware: {
      slot.shelf_type = p.u8(2);
      size_t at = 3;
      for (std::string& text : slot.hardware) text = p.text(at, 20);
      break;
    }
    case ShelfInfo::kEnvironment:
      slot.temperature = p.le32(1);
      for (size_t i = 0; i < 4; ++i) slot.power_supplies[i] = p.u8(5 + i);
      break;
  }
}

// Builds the whole answer again from the slots, in shelf order whatever the order of arrival.
// Pending slots become error objects. Output written earlier is replaced, so the object count
// starts again at 0.
void WriteSlotsInOrder(ShelfInfo kind, bool head_with_error) {
  ShelfCollection& shelves = Shelves();
  State().cgi.output = head_with_error ? kShelvesHead : "{\"shelves\": [";
  shelves.objects = 0;
  for (size_t i = 0; i < shelves.expected; ++i) {
    const ShelfSlot& slot = shelves.slots[i];
    AppendObject(slot.pending ? ErrorObject(kind, slot) : ShelfObject(kind, slot));
  }
  AppendOutput("]}");
}

int ShelfInfoCfm(ShelfInfo kind, uint8_t answer, const EmdFrame& message) {
  if (!Is(message, kSystemOptionsEvent, answer)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  const uint8_t shelf = p.u8(0);
  // Shelf 0 has no slot. Without this test, the index below would be -1 turned into a size_t,
  // whose remainder by 8 is 7, and the last shelf's slot would be overwritten.
  if (shelf == 0) return CGI_CFM_MORE;
  ShelfCollection& shelves = Shelves();
  // Shelves count from 1 and slots from 0, so shelf 3 uses slot 2. The remainder keeps the index
  // inside the array for whatever byte arrives.
  ShelfSlot& slot = shelves.slots[static_cast<size_t>(shelf - 1) % kShelfCount];
  slot.shelf = shelf;
  StoreShelf(kind, slot, p);
  slot.pending = false;
  ++shelves.answers;
  if (kind == ShelfInfo::kEnvironment) {
    // The environment is not written piece by piece: the list appears once the last expected
    // answer is in. The answer is used although the result says otherwise, so that the request's
    // timer runs on.
    if (shelves.answers < shelves.expected) return CGI_CFM_NOT_MINE;
    WriteSlotsInOrder(kind, true);
    return CGI_CFM_DONE;
  }
  // Software and hardware objects are appended as they arrive, so the first one brings the head
  // with it and the list may be out of shelf order.
  if (shelves.objects == 0) State().cgi.output = kShelvesHead;
  AppendObject(ShelfObject(kind, slot));
  if (shelves.answers < shelves.expected) return CGI_CFM_NOT_MINE;  // the timer from the request bounds all
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

// Finishes the answer with the shelves that are still missing. If shelves 1 and 3 of three have
// answered a hardware request, their objects are already in the output and the error object for
// slot 2 follows them.
int ShelfInfoTimeout(ShelfInfo kind) {
  ShelfCollection& shelves = Shelves();
  if (kind == ShelfInfo::kEnvironment) {
    WriteSlotsInOrder(kind, shelves.answers > 0);
    return 0;
  }
  // With no answer at all the list has not been opened yet. This head leaves out the "none" error,
  // because no shelf has succeeded.
  if (shelves.answers == 0) {
    State().cgi.output = "{\"shelves\": [";
    shelves.objects = 0;
  }
  for (size_t i = 0; i < shelves.expected; ++i) {
    if (shelves.slots[i].pending) AppendObject(ErrorObject(kind, shelves.slots[i]));
  }
  AppendOutput("]}");
  return 0;
}

// --- Network diagnosis.

uint8_t diagnose_kind = 0;

// --- Defaults.

struct DefaultsProgress {
  // The last ten statuses; status number n, counted from 0, is at n % 10.
  std::array<uint8_t, 10> ring{};
  // All statuses since the defaults were requested. It does not wrap with the ring, which lets the
  // status command see how many have been overwritten.
  size_t count = 0;
  // The value of count at the last status command; entries before it have been reported or were
  // lost.
  size_t shown = 0;
  bool done = false;
};

DefaultsProgress& Defaults() {
  static DefaultsProgress progress;
  return progress;
}

}  // namespace

std::span<const SimpleCommand> SystemSettingRows() { return kRows; }

// Each command is a request, an answer and a timeout that must agree on the kind. The answer's
// sub-event is one above the request's: 0x32 and 0x33 here, 0x82 and 0x83 for hardware, 0x84 and
// 0x85 for environment.
int GetSysInfoReq() { return ShelfInfoReq(0x32); }
int GetSysInfoCfm(const EmdFrame& message) { return ShelfInfoCfm(ShelfInfo::kSystem, 0x33, message); }
int GetSysInfoTimeout() { return ShelfInfoTimeout(ShelfInfo::kSystem); }
int GetHwInfoReq() { return ShelfInfoReq(0x82); }
int GetHwInfoCfm(const EmdFrame& message) { return ShelfInfoCfm(ShelfInfo::kHardware, 0x83, message); }
int GetHwInfoTimeout() { return ShelfInfoTimeout(ShelfInfo::kHardware); }
int GetEnvInfoReq() { return ShelfInfoReq(0x84); }
int GetEnvInfoCfm(const EmdFrame& message) { return ShelfInfoCfm(ShelfInfo::kEnvironment, 0x85, message); }
int GetEnvInfoTimeout() { return ShelfInfoTimeout(ShelfInfo::kEnvironment); }

int GetNetworkDiagnoseReq() {
  // Kept for GetNetworkDiagnoseCfm, which uses it to pick out the output that belongs to this
  // diagnosis.
  diagnose_kind = Byte(1);
  wire::Writer out;
  out.u8(diagnose_kind).text(ParamCut(2, 127));
  if (SendEmd(kSystemOptionsEvent, 0xB8, out.view()) <= 0) {
    State().cgi.output = ErrorText("could not establish contact to server");
    return CGI_REQ_DONE;
  }
  // Starts the file empty, so that the pieces appended later do not follow those of an earlier
  // diagnosis. After a failed send the old text stays.
  WriteFile(kDiagnoseFile, "");
  return CGI_REQ_SENT;
}

// Handles two sorts of message: the confirmation 0xB9, which gives the page its answer, and after
// it the pieces of output in 0x9D, which go to the file and not into the answer.
int GetNetworkDiagnoseCfm(const EmdFrame& message) {
  const Payload p{message.payload};
  if (Is(message, kSystemOptionsEvent, 0xB9)) {
    if (p.u8(0) != 0) return CGI_CFM_MORE;
    State().cgi.output = "{\"error\": \"none\", \"status\":\"0\"}";
    return CGI_CFM_ANSWER_MORE;
  }
  if (!Is(message, kSystemOptionsEvent, 0x9D) || p.u8(2) != diagnose_kind) return CGI_CFM_NOT_MINE;
  return AppendTextFile(kDiagnoseFile, p.text_at(3, 2042), 2048) ? CGI_CFM_MORE : CGI_CFM_NOT_MINE;
}

int SystemDefaultReq() {
  // Cleared before sending, so that statuses and the end mark of an earlier run are not reported
  // for this one.
  Defaults() = DefaultsProgress{};
  const uint8_t payload[] = {Byte(1), Byte(2), Byte(3), Byte(4)};
  if (SendEmd(kSystemOptionsEvent, 0x70, payload) <= 0) {
    State().cgi.output = SendFailure("error_requesting_system_default");
    return CGI_REQ_DONE;
  }
  // The page is answered at once, before anything is known of the outcome. It follows the progress
  // through SystemDefaultStatusReq.
  State().cgi.output = ErrorText("none");
  return CGI_REQ_ANSWER_WAIT;
}

int SystemDefaultCfm(const EmdFrame& message) {
  if (!Is(message, kSystemOptionsEvent, 0x71)) return CGI_CFM_NOT_MINE;
  DefaultsProgress& defaults = Defaults();
  const uint8_t status = Payload{message.payload}.u8(0);
  // The twelfth status, with count at 11, goes to place 1 and overwrites the second one.
  defaults.ring[defaults.count % defaults.ring.size()] = status;
  ++defaults.count;
  // These four statuses end the run. The mark stays set until the next SystemDefaultReq, even if
  // more statuses arrive.
  if (status == 1 || status == 2 || status == 7 || status == 8) defaults.done = true;
  return CGI_CFM_MORE;
}

int SystemDefaultStatusReq() {
  DefaultsProgress& defaults = Defaults();
  std::string& output = State().cgi.output;
  output = Format("{\"error\":\"none\", \"more\":\"%d\" , \"logs\": [", defaults.done ? 0 : 1);
  // Statuses that the ring no longer holds are lost.
  const size_t first = std::max(
      defaults.shown, defaults.count > defaults.ring.size() ? defaults.count - defaults.ring.size() : 0);
  // With 13 statuses of which 2 were shown, the ring holds numbers 3 to 12, so the loop starts at
  // 3 and number 2 is left out. With nothing new the loop does not run and the list is empty.
  for (size_t i = first; i < defaults.count; ++i) {
    if (i > first) output += ',';
    output += Format("{\"status\": \"%d\"}", defaults.ring[i % defaults.ring.size()]);
  }
  output += "]}";
  // The next call then reports what arrived after this one and repeats nothing.
  defaults.shown = defaults.count;
  return defaults.done ? CGI_REQ_DONE : CGI_REQ_ANSWER_WAIT;
}

}  // namespace webmgr
