// The debug menu: wired base stations, handsets, injected EMD messages, the serial port's byte log, the TAP
// text generator's number list, the report rates and the test users.
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/emd/rfp_management.h"
#include "proto/emd/statistics.h"
#include "proto/signal/trace.h"
#include "server/admin/console/console.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/broadcast.h"
#include "server/core/trace.h"
#include "server/dect/dect.h"
#include "server/rfp/wired.h"

namespace console {
namespace {

constexpr RfpNo kLedCounters = 128;
constexpr size_t kLedEntriesPerOutput = 6;
constexpr unsigned kMasterShelfRfps = 64;
constexpr EmdSubEvent kStopFileCollecting = 0xA5;
constexpr char kTapNumbersPath[] = "/bp_data/config/tap_numbers.txt";
constexpr size_t kTapNumberLimit = 24;
constexpr size_t kTapWordLimit = 40;
constexpr char kMailTimingKey[] = "installation.email.mail_timing";
constexpr char kTapLimitKey[] = "TAP.shelf1.card0.port1.MSF_simul_limit";
constexpr int kDefaultTapLimit = 3;
constexpr long kMaxTapLimit = 11;
constexpr size_t kMaxSneakBytes = 150;

constexpr const char kSampleX[] =
    "20 26 34 00 01 21 20 2F 00 07 01 06 00 03 0A 1E 30 39 31 35 38 00 41 6C 61 72 6D 20 73 65 72 76 65 72 "
    "20 "
    "63 6F 6E 6E 65 63 74 69 6F 6E 20 69 73 20 6C 6F 73 74 00 00 00 \n";
constexpr const char kSampleY[] =
    "20 26 35 00 00 21 20 30 00 07 01 06 00 02 0F 00 00 36 32 35 35 00 4C 6F 73 74 20 63 6F 6E 6E 65 63 74 "
    "69 "
    "6F 6E 20 74 6F 20 41 6C 61 72 6D 20 73 65 72 76 65 72 21 00 00 00";
constexpr const char kSampleZ[] =
    "20 26 18 00 00 21 20 13 00 07 01 06 00 02 0F 00 00 36 31 35 39 00 41 42 43 00 00 00";

// A request as if the source had sent it, to another shelf's services when asked.
void CmdModeSendEmdReq(const Line& line, EmdEvent event, EmdSubEvent sub_event, uint8_t shelf) {
  Signal request = NewEmdSignal(event, sub_event);
  CopyEmdHeader(request, line.signal);
  SignalHeader& header = request.header();
  header.DstShelfNo = shelf;
  header.DstProcessId = 0;
  header.DstCardType = 0;
  header.DstCardNo = 0;
  SendSignal(std::move(request), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
}

void CmdModeSendRs232LogControl(LogControlReq::Action action) {
  auto request = NewSignal<LogControlReq>();
  request->action = action;
  SendSignal(std::move(request), SIO_PROCESS_ID);
}

uint8_t CmdModeSetMailTiming(uint8_t per_day) {
  struct Step {
    uint8_t up_to;
    int32_t code;
    uint8_t rate;
  };
  // clang-format off
  constexpr Step kSteps[] = {
      {1,  1,   1},
      {2,  255, 2},
      {4,  254, 4},
      {8,  253, 8},
      {24, 252, 24},
      {72, 251, 72},
  };
  // clang-format on
  Step chosen{0, 250, 144};
  for (const Step& step : kSteps) {
    if (per_day != 0 && per_day <= step.up_to) {
      chosen = step;
      break;
    }
  }
  if (per_day == 0) chosen = kSteps[1];
  ConfigSetInt(kMailTimingKey, chosen.code);
  return chosen.rate;
}

long NumberArgument(const Line& line) { return Scanner{line.Argument()}.NumberOr(0); }

bool StartsWithDigit(std::string_view text) {
  return !text.empty() && isdigit(static_cast<unsigned char>(text[0]));
}

void LedCounters(Line& line) {
  std::string text;
  for (RfpNo rfp = 0; rfp < kLedCounters; ++rfp) {
    text += Format("RFP : %03d (0X%03X): %d   ", rfp, rfp, rfp_led_auto_count(rfp));
    if ((rfp + 1) % kLedEntriesPerOutput == 0) {
      OutputText(line.instance, text);
      text.clear();
    }
  }
  if (!text.empty()) OutputText(line.instance, text);
}

void CreateUsers(Line& line) {
  Scanner scanner{line.Argument()};
  const long count = scanner.NumberOr(0);
  const long start = scanner.NumberOr(0);
  CmdModeCreateUsers(line, static_cast<unsigned>(std::clamp<long>(count, 0, kMaxUsers)),
                     static_cast<unsigned>(std::clamp<long>(start, 0, UINT16_MAX)));
}

void ShowUser(Line& line) { CmdModeShowUser(line, Scanner{line.Argument()}.NumberOr(-1)); }

void EraseUsers(Line& line) {
  Scanner scanner{line.Argument()};
  const long start = scanner.NumberOr(0);
  const long count = scanner.NumberOr(0);
  CmdModeDeleteUsers(line, static_cast<unsigned>(std::clamp<long>(start, 0, kMaxUsers)),
                     static_cast<unsigned>(std::clamp<long>(count, 0, kMaxUsers)));
}

std::string Digits(Scanner& scanner) {
  std::string digits;
  for (; isdigit(static_cast<unsigned char>(scanner.Peek())); scanner.Skip()) {
    if (digits.size() < kTapNumberLimit) digits.push_back(scanner.Peek());
  }
  return digits;
}

void AddTapNumbers(const CmdModeInstance& instance, Scanner& scanner) {
  scanner.SkipBlanks();
  const std::string dn = Digits(scanner);
  CmdModeOutput(instance, "Found DN: %s ", dn.c_str());
  if (scanner.Peek() == ',') scanner.Skip();
  scanner.SkipBlanks();
  const std::string cbn = Digits(scanner);
  CmdModeOutput(instance, "Found CBN: %s ", cbn.c_str());
  if (dn.empty() || cbn.empty()) return;
  if (!AppendToFile(kTapNumbersPath, Format("%s,%s;\n", dn.c_str(), cbn.c_str()))) {
    return CmdModeOutput(instance, "Opening file %s for writing failed ( DN,CBN:'%s,%s') \n", kTapNumbersPath,
                         dn.c_str(), cbn.c_str());
  }
  CmdModeOutput(instance, "Writing to file '%s' '%s,%s' \n", kTapNumbersPath, dn.c_str(), cbn.c_str());
}

void ReadTapNumbers(const CmdModeInstance& instance) {
  CmdModeOutput(instance, "Reading File '%s' \n", kTapNumbersPath);
  const std::optional<std::string> content = ReadFile(kTapNumbersPath);
  if (!content) return CmdModeOutput(instance, "Opening %s for reading failed \n", kTapNumbersPath);
  // Line ends and blank lines separate words like blanks do.
  Scanner words{*content};
  for (;;) {
    while (isspace(static_cast<unsigned char>(words.Peek()))) words.Skip();
    const std::string word = words.Word(kTapWordLimit);
    if (word.empty()) break;
    CmdModeOutput(instance, "Read TAP data: '%s' ", word.c_str());
  }
  CmdModeOutput(instance, "  \n");
}

void TapNumbers(Line& line) {
  Scanner scanner{line.Argument()};
  scanner.SkipBlanks();
  const CmdModeInstance& instance = line.instance;
  switch (toupper(static_cast<unsigned char>(scanner.Peek()))) {
    case '\0':
      CmdModeOutput(instance, "TAP text generator in very special editions \n");
      CmdModeOutput(instance, "Use 'G C' to clear the list of numbers");
      CmdModeOutput(instance, "Use 'G R' to read list of numbers");
      return CmdModeOutput(instance,
                           "Use 'G A  xx   yy' to add one new receiver number (xx) and a call back "
                           "number (yy)\n");
    case 'C': WriteFile(kTapNumbersPath, ""); return;
    case 'R': return ReadTapNumbers(instance);
    case 'A': scanner.Skip(); return AddTapNumbers(instance, scanner);
    default: return;
  }
}

void StopFileCollecting(Line& line) {
  InjectEmd(line, SystemOptionsEvent, kStopFileCollecting, wire::Writer{}.u8(1).le32(0).fill(3).u8(7).view(),
            {.printed = false});
  CmdModeOutput(line.instance, "Stopping any ongoing file collecting activity \n");
}

void DetachHandset(Line& line) {
  const auto ppid = static_cast<Ppid>(NumberArgument(line));
  SetPpActivityDetached(ppid);
  CmdModeOutput(line.instance, "Handset with PPID %d (0x%04X) marked as detached \n", ppid, ppid);
}

std::string ByteText(const Bytes& bytes) {
  std::string text = "\"";
  for (size_t i = 0; i < bytes.size(); ++i) text += Format(i == 0 ? "%02X" : " %02X", bytes[i]);
  return text + "\"";
}

void SneakEvent(Line& line) {
  const CmdModeInstance& instance = line.instance;
  std::string argument = line.Argument();
  if (argument.empty()) {
    CmdModeOutput(instance, "Example sending a 'OutgoingLinePrefixWriteReq' that set the value to 9 \n");
    CmdModeOutput(instance,
                  "Event is 24h, sub event is 23, the length is 02 00 & the cipher is '9' and zero "
                  "termination \n");
    return CmdModeOutput(instance, "M 24 23 02 00 39 00 \n");
  }
  switch (tolower(static_cast<unsigned char>(argument[0]))) {
    case 'x': argument = kSampleX; break;
    case 'y': argument = kSampleY; break;
    case 'z': argument = kSampleZ; break;
    default: break;
  }
  Scanner scanner{argument.substr(0, argument.find_first_of("\r\n"))};
  Bytes bytes;
  for (std::optional<long> number; bytes.size() < kMaxSneakBytes && (number = scanner.Number(16));)
    bytes.push_back(static_cast<uint8_t>(*number));
  const std::string text = ByteText(bytes);
  const uint8_t length = bytes.size() > 2 ? bytes[2] : 0;
  const uint8_t high = bytes.size() > 3 ? bytes[3] : 0;
  if (bytes.size() < sizeof(EMDHeader) || length != bytes.size() - sizeof(EMDHeader) || high != 0) {
    CmdModeOutput(instance, "Length Error in event data %s \n", text.c_str());
    return CmdModeOutput(instance, "Byte 2: %X, byte 3: %X (index %X) [Byte 2 != index -4]\n", length, high,
                         static_cast<unsigned>(bytes.size()));
  }
  Signal event = NewSignal(ByteView{bytes});
  CopyEmdHeader(event, line.signal);
  SendSignal(std::move(event), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_CLIENT_REQUEST);
  CmdModeOutput(instance, "Sending event data %s to %s \n", text.c_str(), ProductName());
}

// The number of a wired base station, which must begin right after the blanks.
std::optional<RfpNo> RfpArgument(const Line& line, const std::string& argument) {
  if (!StartsWithDigit(argument)) {
    CmdModeOutput(line.instance, "Not a valid RFP number\n");
    return std::nullopt;
  }
  return static_cast<RfpNo>(Scanner{argument}.NumberOr(0));
}

void JailRfp(Line& line) {
  const auto rfp = RfpArgument(line, line.Argument());
  if (!rfp) return;
  if (*rfp >= kMasterShelfRfps) {
    return CmdModeOutput(line.instance, "This interface can only handle RFP on Master shelf. \n");
  }
  RequestLineRfpRestart(static_cast<uint8_t>(*rfp));
  HandleLineRfpStateChange(kMasterShelf, static_cast<uint8_t>(*rfp), kRfpPoweredDownForBadData, 0);
  CmdModeOutput(line.instance, " RFP: %d going to jail to simulated result of bad behaviour \n", *rfp);
}

void EnableRfpPort(Line& line) {
  const std::string argument = ToUpper(line.Argument());
  const auto rfp = RfpArgument(line, argument);
  if (!rfp) return;
  Scanner scanner{argument};
  scanner.Number();
  const bool on = scanner.Word(2) == "ON";
  InjectEmd(line, RfpManagementEvent, RfpPortEnableReq, wire::Writer{}.le16(*rfp).u8(on ? 1 : 0).view(),
            {.to = RFP_MANAGEMENT_PROCESS_ID, .qsf_sub_event = EMD_TO_RFP_MANAGEMENT});
  CmdModeOutput(line.instance, on ? "Going to enable RFP port: %d \n" : "Going to disable RFP port: %d \n",
                *rfp);
}

void ResetRfp(Line& line) {
  const auto rfp = RfpArgument(line, line.Argument());
  if (!rfp) return;
  InjectEmd(line, RfpManagementEvent, RFPResetReq, wire::Writer{}.le16(*rfp).view(),
            {.to = RFP_MANAGEMENT_PROCESS_ID, .qsf_sub_event = EMD_TO_RFP_MANAGEMENT});
  CmdModeOutput(line.instance, "Going to reset RFP: %d \n", *rfp);
}

void ResetRfpStatistics(Line& line) {
  CmdModeOutput(line.instance, "Reset RFP L2 statistics send to RFP drivers \n");
  CmdModeSendEmdReq(line, RfpManagementEvent, RFPL2StatisticResetReq, kMasterShelf);
}

void WriteStatistics(Line& line) {
  CmdModeSendEmdReq(line, StatisticEvent, STAT_CALL_ISSUES_req, kMasterShelf);
  CmdModeOutput(line.instance,
                "Ask statistic module to write core values from system statistics \nTrace level "
                "must be set to Level 1 or higher\n");
}

void MsfTrace(Line& line) {
  const std::string word = WordArgument(line);
  if (word == "ON") SetMsfTrace(true);
  if (word == "OFF") SetMsfTrace(false);
  CmdModeOutput(line.instance, IsMsfTraceEnabled() ? "MSF trace is enabled \n" : "MSF trace is disabled \n");
}

void SerialLog(Line& line) {
  const CmdModeInstance& instance = line.instance;
  const std::string argument = line.Argument();
  switch (argument.empty() ? '\0' : toupper(static_cast<unsigned char>(argument[0]))) {
    case 'B':
      CmdModeOutput(instance, "Starts logging of bytes send and received on master shelf's RS232 port\n\n");
      CmdModeOutput(instance, "Now generate the scenario, you want to capture \n\n");
      CmdModeOutput(instance, "Use 'TE' to stop logging and then \n");
      CmdModeOutput(instance,
                    "You can get the file by asking for a 'Get system configuration and trace files' \n");
      return CmdModeSendRs232LogControl(LogControlReq::kBegin);
    case 'E':
      CmdModeSendRs232LogControl(LogControlReq::kEnd);
      CmdModeOutput(instance, "Stops logging of bytes send and received on master shelf's RS232 port\n");
      return CmdModeOutput(instance, "Use 'Get Service Report' to get the log. \n");
    default:
      CmdModeOutput(instance, "This facility allows you to debug on the master shelf's RS232 port\n");
      CmdModeOutput(instance, "You have to give the 'Begin' and 'End' command from an IP interface\n");
      CmdModeOutput(instance, "Get your RS232 application ready to make the scenario you want to capture\n");
      CmdModeOutput(instance, "Start the log with 'TB' command and the execute the scenario you want to\n");
      CmdModeOutput(instance, "document. After the scenario use 'TE' to stop the log and generate a text ");
      CmdModeOutput(instance, "file with the captured data.\n");
      CmdModeOutput(instance, "Use 'Get system configuration and trace files' to retrieve RS232log.txt \n");
  }
}

void MailRate(Line& line) {
  const uint8_t rate = CmdModeSetMailTiming(static_cast<uint8_t>(NumberArgument(line)));
  CmdModeOutput(line.instance, "Make %d e-mails a day\n", rate);
}

void TapLoadLimit(Line& line) {
  const std::string argument = line.Argument();
  if (StartsWithDigit(argument)) {
    const long limit = Scanner{argument}.NumberOr(0);
    if (limit <= kMaxTapLimit) {
      ConfigSetInt(kTapLimitKey, limit);
    } else {
      CmdModeOutput(line.instance, "TAP.shelf1.card0.port1.MSF_simul_limit can NOT be higher than 8 \n");
    }
  }
  const int limit = ConfigGetInt(kTapLimitKey, kDefaultTapLimit);
  const CmdModeInstance& instance = line.instance;
  CmdModeOutput(instance, "TAP.shelf1.card0.port1.MSF_simul_limit is %d \n", limit);
  CmdModeOutput(instance,
                "TAP interface will only send %d MSF simultaneous to MSF interface, will queue extra "
                "message for later\n",
                limit);
  CmdModeOutput(instance,
                "If 4 channel digital base station is used on installation, then the simultaneous "
                "limit should be 3\n");
  CmdModeOutput(instance,
                "If only 8 channel digital Base Station and IP Base Stations are used on installation, "
                "then the \nsimultaneous limit can be increased to 6 or 7\n");
}

void BroadcastStatusRequest(Line& line) {
  app_ss::StartPpStatusBroadcast(false);
  CmdModeOutput(line.instance,
                "DECT server will now broadcast a request to all PP to return a PPStatusInfo with "
                "PPStatusPresentInd \n");
}

// clang-format off
constexpr Command kDebugCommands[] = {
    {'D', LedCounters},
    {'C', CreateUsers},
    {'U', ShowUser},
    {'E', EraseUsers},
    {'G', TapNumbers},
    {'K', StopFileCollecting},
    {'Z', DetachHandset},
    {'M', SneakEvent},
    {'J', JailRfp},
    {'H', EnableRfpPort},
    {'P', ResetRfp},
    {'R', ResetRfpStatistics},
    {'S', WriteStatistics},
    {'F', MsfTrace},
    {'T', SerialLog},
    {'L', MailRate},
    {'X', TapLoadLimit},
    {'B', BroadcastStatusRequest},
    {'Q', QuitToMainMenu},
};
// clang-format on

}  // namespace

void DebugLine(Line& line) { RunCommand(line, kDebugCommands, CmdModeDebugMenu); }

}  // namespace console
