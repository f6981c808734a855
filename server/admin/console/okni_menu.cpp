// The Okni message test menu: twenty prepared partner messages, kept in a file, and the setup, facility and
// release requests that carry them to handsets.
#include <cstdio>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/msf.h"
#include "server/admin/console/console.h"
#include "server/apps/messaging/oem.h"
#include "server/apps/messaging/switches.h"

namespace console {
namespace {

constexpr char kMessagesPath[] = "/bp_data/config/cmd_mes_data";
constexpr size_t kMessageCount = 20;
constexpr size_t kDnLimit = 24;
constexpr size_t kDataLimit = 80;
constexpr uint8_t kFastRelease = 1;

// As the file holds it.
struct OkniMessage {
  FixedText<26> dn;
  be16 length;
  Octets<kDataLimit> data;
};
static_assert(sizeof(OkniMessage) == 108);

using OkniMessages = std::array<OkniMessage, kMessageCount>;
static_assert(sizeof(OkniMessages) == 2160);

OkniMessages& messages() {
  static OkniMessages kept{};
  return kept;
}

struct Default {
  const char* dn;
  std::string_view data;
};

using namespace std::string_view_literals;

// clang-format off
const Default kDefaults[kMessageCount] = {
    {"100",  "\x00\x00\x03\x0A\x0A\x00\x00" "Normal Message\0"sv},
    {"100",  "\x00\x03\x01\x00\x00\x04\x0F" "VirtualMessage 9160\0"sv},
    {"100",  "\x00\x06\x01\x1E\x28\x04\x0F" "Alarm Message 9160\0"sv},
    {"100",  "\x05\x00\x04" "Operator PP LI Start\0"sv},
    {"101",  "\x05\x01\x04" "User PP Listen Start\0"sv},
    {"100",  "\x05\x02\x04" "Operator PP LI Stop\0"sv},
    {"101",  "\x05\x03\x04" "User PP Listen Stop\0"sv},
    {"100",  "\x04\x00"sv},
    {"100",  "\x09\x00\x04" "Pre prog message Txt\0"sv},
    {"100",  "\x0A\x00"sv},
    {"9158", ""}, {"9158", ""}, {"9158", ""}, {"9158", ""}, {"9158", ""},
    {"9159", ""}, {"9160", ""}, {"9161", ""}, {"9162", ""}, {"9163", ""},
};
// clang-format on

size_t LengthOf(const OkniMessage& message) { return std::min<size_t>(message.length.value(), kDataLimit); }

void SetDefaults() {
  for (size_t i = 0; i < kMessageCount; ++i) {
    OkniMessage& message = messages()[i];
    message.dn = kDefaults[i].dn;
    message.length = static_cast<uint16_t>(kDefaults[i].data.size());
    std::copy(kDefaults[i].data.begin(), kDefaults[i].data.end(), message.data.begin());
  }
}

void CmdModeLoadOkniMessages() {
  const std::optional<std::string> content = ReadFile(kMessagesPath);
  if (!content) {
    puts("cannot open file");
    return SetDefaults();
  }
  const MutableBytes records = wire::MutableBytesOf(messages());
  wire::CopyBytes(wire::AsBytes(*content).first(std::min(content->size(), records.size())), records);
}

void CmdModeSaveOkniMessages() {
  if (!ReplaceFile(kMessagesPath, wire::AsText(wire::BytesOf(messages())))) puts("cannot open file");
}

// A message number, or nothing when it names none; the answer is then given.
std::optional<size_t> MessageNumber(const Line& line, Scanner& scanner, bool long_answer) {
  const long number = scanner.NumberOr(0);
  if (number >= 0 && static_cast<size_t>(number) < kMessageCount) return static_cast<size_t>(number);
  if (long_answer) {
    CmdModeOutput(line.instance, "Number to high, only %zu sets of messages \n", kMessageCount);
  } else {
    CmdModeOutput(line.instance, "Number to high \n");
  }
  return std::nullopt;
}

void SendMes(const Line& line, EmdSubEvent sub_event, std::string_view dn, ByteView rest = {}) {
  InjectEmd(line, MsfEvent, sub_event, wire::Writer{}.text(dn.substr(0, kDnLimit)).bytes(rest).view());
}

std::string DnArgument(const Line& line) { return Scanner{line.Argument()}.Word(kDnLimit); }

void View(Line& line) {
  CmdModeOutput(line.instance, "The messages stored in DECT Server Trace Mode command interface. \n");
  CmdModeOutput(line.instance, "Id   DN        Data  \n");
  for (size_t i = 0; i < kMessageCount; ++i) {
    const OkniMessage& message = messages()[i];
    std::string text = Format("No. %2zu: DN: %s [%3u]:", i, message.dn.str().c_str(), message.length.value());
    const size_t length = LengthOf(message);
    for (size_t at = 0; at < length; ++at) text += Format(" %02X", message.data[at]);
    if (length > 0) text += Format(" (%s) ", app_ss::CssMsgName(message.data[0]));
    OutputText(line.instance, text);
  }
  CmdModeOutput(line.instance, "\n");
}

void SetDn(Line& line) {
  Scanner scanner{line.Argument()};
  const std::optional<size_t> number = MessageNumber(line, scanner, false);
  if (!number) return;
  const std::string dn = scanner.Word(kDnLimit);
  messages()[*number].dn = dn;
  CmdModeOutput(line.instance, "New DN '%s' for message number %zu \n", dn.c_str(), *number);
}

void SetData(Line& line) {
  Scanner scanner{line.Argument()};
  const std::optional<size_t> number = MessageNumber(line, scanner, true);
  if (!number) return;
  OkniMessage& message = messages()[*number];
  size_t count = 0;
  for (std::optional<long> byte; count < kDataLimit && (byte = scanner.Number(16));)
    message.data[count++] = static_cast<uint8_t>(*byte);
  message.length = static_cast<uint16_t>(count);
}

void Setup(Line& line) { SendMes(line, MesSetupReq, DnArgument(line)); }

void Facility(Line& line) {
  Scanner scanner{line.Argument()};
  const std::optional<size_t> number = MessageNumber(line, scanner, false);
  if (!number) return;
  const OkniMessage& message = messages()[*number];
  SendMes(line, MesFacilityReq, message.dn.view(), ByteView{message.data}.first(LengthOf(message)));
}

void Release(Line& line) { SendMes(line, MesReleaseReq, DnArgument(line)); }

void FastRelease(Line& line) {
  SendMes(line, MesReleaseReq, DnArgument(line), wire::Writer{}.u8(kFastRelease).view());
}

void Decode(Line& line) {
  const std::string word = WordArgument(line);
  bool& decode = app_ss::Switches().oem_trace;
  if (word == "ON") decode = true;
  if (word == "OFF") decode = false;
  if (decode) {
    CmdModeOutput(line.instance,
                  "Write a text string to trace window every time a special Mes.... event is "
                  "received or sent \n");
    return CmdModeOutput(line.instance, "Decoding of special Okni information elements is enabled \n");
  }
  CmdModeOutput(line.instance,
                "Don't write a text string to trace window every time a special Mes.... event is "
                "received or sent \n");
  CmdModeOutput(line.instance, "Decoding of special Okni information elements is disabled \n");
}

void Quit(Line& line) {
  CmdModeSaveOkniMessages();
  ReturnToMainMenu(line.instance);
}

// clang-format off
constexpr Command kOkniCommands[] = {
    {'V', View},
    {'N', SetDn},
    {'D', SetData},
    {'S', Setup},
    {'M', Facility},
    {'R', Release},
    {'F', FastRelease},
    {'A', Decode},
    {'Q', Quit},
};
// clang-format on

}  // namespace

void OkniLine(Line& line) { RunCommand(line, kOkniCommands, CmdModeOkniTestMenu); }

void EnterOkniMenu(Line& line) {
  CmdModeLoadOkniMessages();
  Enter(line.instance, kOkniMenu, CmdModeOkniTestMenu);
}

}  // namespace console
