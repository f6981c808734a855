// A collection run: how it starts, its chain of steps, the supervision that moves it on when answers are
// lost, and its completion.
#include <string_view>
#include <utility>

#include "filegen/engineering.h"
#include "filegen/filegen.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"
#include "proto/signal/identities.h"

namespace filegen {
namespace {

using namespace std::string_view_literals;

constexpr SubEvent SCM_SEND_EMAIL_res = 1;
constexpr uint8_t kLogsBusy = 2;
constexpr uint16_t kLastIpRfp = 767;

// The shelf counter of the per-shelf steps, and the place of the base-station walk.
struct Walk {
  uint8_t shelf = 0;
  uint8_t card = 0;
  uint8_t port = 0;
  uint16_t ip_rfp = kWiredRfpCount;
} walk;

enum class TraceAt { kNone, kBefore, kAfter };

struct Step {
  // A step is a request or an action.
  EmdEvent event;
  EmdSubEvent sub_event;
  std::string_view payload;
  void (*action)();
  const char* trace;
  int level;
  TraceAt at;
  bool flag_by_action = false;  // the flag waits for a condition of the action
};

void Request(const Step& step) { SendEmdRequest(step.event, step.sub_event, wire::AsBytes(step.payload)); }

void LogView() { DumpLogView(); }
void MemoryHistory() { WriteMemoryHistory(); }
void MemoryUsage() {
  RequestMemoryUsage();
  ReportSequencer();
}
void SubscriptionAndEncryption() {
  SendEmdRequest(SystemOptionsEvent, 0x3E);
  SendEmdRequest(SystemOptionsEvent, 0x92);
}
void Messaging() {
  SendEmdRequest(SystemOptionsEvent, 0x96, wire::AsBytes("status\0"sv));
  SendEmdRequest(SystemOptionsEvent, 0x25);
}
void TraceFiles() { StartReadTraceLines(0x20); }
void LinePrefixAndIp() {
  SendEmdRequest(SystemOptionsEvent, 0x21);
  SendEmdRequest(SystemOptionsEvent, 0x2A);
  QueueEmdRequest(SystemOptionsEvent, 0x88, wire::AsBytes("\x01\x00"sv));
}
void HardwareConfiguration() {
  SendEmdRequest(SystemOptionsEvent, 0x82);
  ResetShelfAnswerCount();
}
void SipSettings() {
  SendEmdRequest(SIP_EVENT, 0x22, wire::AsBytes("sip.auth.password\0"sv));
  FileGenTrace(5, " ", "sip.auth.password requested\n");
  ReportSequencer();
  FileGenTrace(2, " ", "HW configuration is requested\n");
  walk.shelf = 0;
}
void ShelfHardware() {
  ++walk.shelf;
  SendEmdRequest(SystemOptionsEvent, 0x7E, Bytes{walk.shelf});
  if (walk.shelf < Run().shelves) return;
  MarkStepIssued(kStepShelfHardware);
  walk.shelf = 0;
}
void ShelfIdentities() {
  ++walk.shelf;
  if (walk.shelf >= Run().shelves) MarkStepIssued(kStepShelfIdentities);
  SendEmdRequest(SystemOptionsEvent, 0xFA, Bytes{walk.shelf});
}
void PortEnable() { RequestPortEnable(0); }
void HwStatus() { RequestHwStatus(0); }
void FrequencyBand() { RequestFrequencyBand(0); }
void AlienRssi() { RequestAlienRssi(0); }
// Asked again by the supervision until the chain ends; it asks for the item it waits for, so that an answer
// that was only slow does not start the section over.
void Phonebook() { SendEmdRequest(SystemOptionsEvent, 0x56, Bytes{Run().phonebook_item}); }
void CableDelayTable() { RequestCableDelayTable(0); }

void UserDataWalk() {
  RunRecord& run = Run();
  ++run.ppid_counter;
  const uint16_t ppid = run.ppid_counter;
  const uint8_t request[] = {0x00,
                             0x00,
                             0x80,
                             0x00,
                             0xFF,
                             0xF7,
                             0x73,
                             0xFE,
                             0xFF,
                             0x00,
                             0x00,
                             0x00,
                             static_cast<uint8_t>(ppid),
                             static_cast<uint8_t>(ppid >> 8)};
  SendEmdRequest(UserDataEvent, 0x2E, request);
  if (ppid > run.highest_ppid) {
    MarkStepIssued(kStepUserData);
    ResetShelfAnswerCount();
    walk = {};
    FileGenTrace(2, " ", "User data for PPID %d (%04Xh) is requested\n", run.highest_ppid, run.highest_ppid);
  } else if (ppid % 1000 == 0) {
    FileGenTrace(2, " ", "User data for PPID %d (%04Xh) is requested\n", ppid, ppid);
  } else if (ppid % 100 == 0) {
    FileGenTrace(5, " ", "User data for PPID %d (%04Xh) is requested\n", ppid, ppid);
  }
}

bool IsLineCard(int shelf, int card) {
  const std::string type = CardTypeAt(shelf, card);
  return type.compare(0, 3, "WN0") == 0 && (type.starts_with("WN04") || type.starts_with("WN01"));
}

void NextCard() {
  walk.port = 0;
  if (++walk.card >= kSlotsPerShelf) {
    walk.card = 0;
    ++walk.shelf;
  }
}

void RequestRfpStatistics(uint16_t rfp, bool extra) {
  const Bytes number = wire::Writer{}.le16(rfp).ToBytes();
  if (extra) SendEmdRequest(StatisticEvent, 0x3A, number);
  SendEmdRequest(StatisticEvent, 0x30, number);
  SendEmdRequest(StatisticEvent, 0x20, number);
}

void RfpStatisticsWalk() {
  RunRecord& run = Run();
  while (walk.shelf < run.shelves && !IsLineCard(walk.shelf, walk.card)) NextCard();
  if (walk.shelf >= run.shelves) {
    if (walk.ip_rfp <= run.last_ip_rfp) return RequestRfpStatistics(walk.ip_rfp++, false);
    MarkStepIssued(kStepRfpStatistics);
    FileGenTrace(2, " ", "RFP statistic have been requested\n");
    return ReportSequencer();
  }
  const auto rfp = static_cast<uint16_t>((walk.shelf * kSlotsPerShelf + walk.card) * 8 + walk.port);
  SetCurrentWiredRfp(rfp);
  RequestRfpStatistics(rfp, true);
  const bool two_ports = CardTypeAt(walk.shelf, walk.card).starts_with("WN01");
  if (++walk.port == 8 || (walk.port == 2 && two_ports)) NextCard();
}

void PacketCapture() {
  if (!Run().logs_run) return ReportSequencer();
  FileGenTrace(2, " ", "TCP dump file is requested\n");
  PackCaptureFiles();
}

void BadData() {
  StartBadDataWalk();
  FileGenTrace(5, " ", "Extra RFP statistic requested for RFP %d\n", CurrentWiredRfp());
}
void RestartData() { CopyRestartReasons(); }
void HandoverTable() { WriteHandoverMatrix(); }

void FinalChecks() {
  const RunRecord& run = Run();
  if (run.many_alien_rfps) {
    if (run.g5_update_advised) {
      AddWarning(
          "\nHigh number of DECT systems on site, so make sure that all G5 base stations are updated to the "
          "latest firmware version.\n");
    }
    AddWarning(
        "\nHigh number of DECT systems on site, so make sure that the handsets' firmware is updated to the "
        "2012-Q2 release or later.\n");
    AddWarning(
        "\nHigh number of DECT systems on site, so make sure the deployment is adjusted to cope with this "
        "demanding situation.\n");
  }
  if (run.g6_update_advised)
    AddWarning("\nAll G6 base stations must be updated to the latest firmware version.\n");
  if (run.very_old_rfps)
    AddWarning("\nVery old base stations of generation G3 do not always work well and should be replaced.\n");
  ReportSequencer();
}

void Engineering() { StartEngineeringCollection(); }

// clang-format off
const Step kSteps[kStepCount + 1] = {
    {},
    /*  1 */ {0, 0, {}, LogView, "GlogViewFile requested\n", 5, TraceAt::kAfter},
    /*  2 */ {0, 0, {}, MemoryHistory, "Memory history requested\n", 5, TraceAt::kAfter},
    /*  3 */ {0, 0, {}, MemoryUsage, "MemoryUsageRequested requested\n", 2, TraceAt::kBefore},
    /*  4 */ {SystemOptionsEvent, 0x90, {}, nullptr, "GET_SYSTEM_SIZE_REQ requested\n", 2, TraceAt::kAfter},
    /*  5 */ {InstallationInfoEvent, 0x20, {}, nullptr, "CompanyInfoRequested is requested\n", 2, TraceAt::kAfter},
    /*  6 */ {StatisticEvent, 0x3E, {}, nullptr, "Erlang statistic is requested\n", 2, TraceAt::kAfter},
    /*  7 */ {InstallationInfoEvent, 0x23, {}, nullptr, "e-mail info is requested\n", 5, TraceAt::kAfter},
    /*  8 */ {SystemOptionsEvent, 0x84, {}, nullptr, nullptr, 0, TraceAt::kNone},
    /*  9 */ {SystemOptionsEvent, 0x32, {}, nullptr, "System information data is requested\n", 2, TraceAt::kAfter},
    /* 10 */ {0, 0, {}, SubscriptionAndEncryption, "Subscription allow & Encryption settings is requested\n", 5, TraceAt::kAfter},
    /* 11 */ {0, 0, {}, Messaging, nullptr, 0, TraceAt::kNone},
    /* 12 */ {SystemOptionsEvent, 0x98, {}, nullptr, nullptr, 0, TraceAt::kNone},
    /* 13 */ {0, 0, {}, TraceFiles, "Trace files is requested\n", 5, TraceAt::kAfter},
    /* 14 */ {TraceEvent, 0x25, {}, nullptr, "TraceLevel is requested\n", 5, TraceAt::kAfter},
    /* 15 */ {AdminOptionsEvent, 0x30, {}, nullptr, "Default IP RFP settings requested\n", 5, TraceAt::kAfter},
    /* 16 */ {SystemOptionsEvent, 0x53, {}, nullptr, "Feature Code requested\n", 5, TraceAt::kAfter},
    /* 17 */ {0, 0, {}, LinePrefixAndIp, "Outgoing line prefix & IP address settings is requested\n", 5, TraceAt::kAfter},
    /* 18 */ {SystemOptionsEvent, 0x8C, {}, nullptr, "Upnp settings is requested\n", 5, TraceAt::kAfter},
    /* 19 */ {SystemOptionsEvent, 0x59, {}, nullptr, "Application (XML-RPC) credentials requested\n", 5, TraceAt::kAfter},
    /* 20 */ {SystemOptionsEvent, 0x5C, {}, nullptr, "Application (XML-RPC) activate status requested\n", 5, TraceAt::kAfter},
    /* 21 */ {SystemOptionsEvent, 0xC9, {}, nullptr, "Lync/SfB Codatanfig requested\n", 5, TraceAt::kAfter},
    /* 22 */ {SystemOptionsEvent, 0xD1, {}, nullptr, "Language requested\n", 5, TraceAt::kAfter},
    /* 23 */ {0, 0, {}, HardwareConfiguration, nullptr, 0, TraceAt::kNone},
    /* 24 */ {0, 0, {}, SipSettings, nullptr, 0, TraceAt::kNone},
    /* 25 */ {0, 0, {}, ShelfHardware, nullptr, 0, TraceAt::kNone, true},
    /* 26 */ {0, 0, {}, ShelfIdentities, nullptr, 0, TraceAt::kNone, true},
    /* 27 */ {SystemOptionsEvent, 0x36, {}, nullptr, "Cable delay values is requested\n", 5, TraceAt::kBefore},
    /* 28 */ {SystemOptionsEvent, 0x48, {}, nullptr, "RFP PN & PCS is requested\n", 2, TraceAt::kBefore},
    /* 29 */ {0, 0, {}, PortEnable, "RFP port enable status requested\n", 2, TraceAt::kAfter},
    /* 30 */ {0, 0, {}, HwStatus, "RFP HW Status requested\n", 2, TraceAt::kAfter},
    /* 31 */ {GainSettingEvent, 0x20, {}, nullptr, "System gain setting is requested\n", 5, TraceAt::kBefore},
    /* 32 */ {0, 0, {}, FrequencyBand, "RFP frequency band is requested\n", 5, TraceAt::kAfter},
    /* 33 */ {GainSettingEvent, 0x24, "\x01\x01"sv, nullptr, "Interface card gain settings is requested\n", 2, TraceAt::kBefore},
    /* 34 */ {GainSettingEvent, 0x28, "\x00\x00"sv, nullptr, "User gain is requested\n", 2, TraceAt::kBefore},
    /* 35 */ {SystemOptionsEvent, 0xB0, "\x01\x00\x01"sv, nullptr, "RS232 protocol setup is requested\n", 2, TraceAt::kAfter},
    /* 36 */ {RfpManagementEvent, 0x60, {}, nullptr, nullptr, 0, TraceAt::kNone},
    /* 37 */ {AdminOptionsEvent, 0x20, {}, nullptr, nullptr, 0, TraceAt::kNone},
    /* 38 */ {0, 0, {}, AlienRssi, nullptr, 0, TraceAt::kNone},
    /* 39 */ {StatisticEvent, 0x24, {}, nullptr, "System statistic is requested\n", 2, TraceAt::kAfter},
    /* 40 */ {StatisticEvent, 0x32, {}, nullptr, "PV24 Statistic is requested\n", 5, TraceAt::kAfter},
    /* 41 */ {0, 0, {}, UserDataWalk, nullptr, 0, TraceAt::kNone, true},
    /* 42 */ {0, 0, {}, RfpStatisticsWalk, nullptr, 0, TraceAt::kNone, true},
    /* 43 */ {StatisticEvent, 0x28, {}, nullptr, "Active calls list is requested\n", 5, TraceAt::kAfter},
    /* 44 */ {StatisticEvent, 0x26, {}, nullptr, "Drop call release list is requested\n", 5, TraceAt::kAfter},
    /* 45 */ {StatisticEvent, 0x34, {}, nullptr, "Abnormal Release Count is requested\n", 5, TraceAt::kAfter},
    /* 46 */ {0, 0, {}, PacketCapture, nullptr, 0, TraceAt::kNone},
    /* 47 */ {StatisticEvent, 0x3C, "\x02\x00\x00"sv, nullptr, "Traffic distribution statistic is requested\n", 5, TraceAt::kAfter},
    /* 48 */ {0, 0, {}, CableDelayTable, "Table cable delay values for first RFP requested\n", 5, TraceAt::kAfter},
    /* 49 */ {StatisticEvent, 0x36, {}, nullptr, "MSF type statistics. Statistic is requested\n", 2, TraceAt::kAfter},
    /* 50 */ {StatisticEvent, 0x38, {}, nullptr, "Page time counters requested \n", 5, TraceAt::kAfter},
    /* 51 */ {0, 0, {}, Phonebook, "PhoneBookCongurationReadReq requested \n", 5, TraceAt::kAfter, true},
    /* 52 */ {SystemOptionsEvent, 0xBC, {}, nullptr, "SharingPhoneSetting requested \n", 5, TraceAt::kAfter},
    /* 53 */ {0, 0, {}, BadData, nullptr, 0, TraceAt::kNone},
    /* 54 */ {0, 0, {}, RestartData, nullptr, 0, TraceAt::kNone},
    /* 55 */ {0, 0, {}, HandoverTable, nullptr, 0, TraceAt::kNone},
    /* 56 */ {0, 0, {}, FinalChecks, nullptr, 0, TraceAt::kNone},
    /* 57 */ {AdminOptionsEvent, 0x6E, "\x01"sv, nullptr, "Production ID requested \n", 2, TraceAt::kAfter},
    /* 58 */ {AdminOptionsEvent, 0x70, {}, nullptr, "IP base station xml status requested \n", 2, TraceAt::kAfter},
    /* 59 */ {0, 0, {}, Engineering, "Engineering data is requested - please wait up to 5 minutes\n", 2, TraceAt::kAfter},
    /* 60 */ {},
};
// clang-format on

// The steps by the names that operators know their flags by.
const char* const kStepNames[kStepCount + 1] = {
    "",
    "log view file",
    "memory history",
    "memory usage",
    "system size",
    "company information",
    "EmailStateData.ErlangStatRequested",
    "e-mail settings",
    "environment information",
    "system information",
    "subscription and encryption",
    "messaging settings",
    "call configuration",
    "trace files",
    "trace level",
    "default IP base-station settings",
    "feature codes",
    "outgoing line prefix and IP addresses",
    "UPnP",
    "XML-RPC credentials",
    "XML-RPC status",
    "Lync",
    "language",
    "hardware configuration",
    "EmailStateData.SipSetttingsRequested",
    "per-shelf hardware",
    "per-shelf identities",
    "cable delay values",
    "base-station part numbers",
    "port enable status",
    "base-station hardware status",
    "EmailStateData.SystemGainRequested",
    "frequency band",
    "EmailStateData.IwuGainRequested",
    "EmailStateData.UserGainRequested",
    "RS232 settings",
    "base-station system configuration",
    "LAN base stations",
    "radio tables",
    "EmailStateData.SystemStatRequested",
    "EmailStateData.PV24StatRequested",
    "EmailStateData.UserDataRequested",
    "EmailStateData.RfpStatRequested",
    "EmailStateData.ActiveCallsStatRequested",
    "EmailStateData.AbnRelStatRequested",
    "EmailStateData.AbnormalCountStatRequested",
    "packet capture",
    "EmailStateData.TraficDistibutRequested",
    "EmailStateData.CDVtableRequested",
    "EmailStateData.MsfStatRequested",
    "page time",
    "phonebook",
    "handset sharing",
    "EmailStateData.BadDataRequested",
    "restart data",
    "handover table",
    "final checks",
    "production identity",
    "IP base-station status",
    "engineering data",
    "joined",
};

// The sections of the steps that the table above names by their flags, in the words of the report.
// clang-format off
constexpr std::pair<int, const char*> kSectionWords[] = {
    {6, "Erlang statistics"},
    {24, "SIP settings"},
    {31, "system gain settings"},
    {33, "interface card gain settings"},
    {34, "user gain settings"},
    {39, "system statistics"},
    {40, "PV24 statistics"},
    {41, "user data"},
    {42, "base-station statistics"},
    {43, "active calls list"},
    {44, "dropped call releases"},
    {45, "abnormal release counts"},
    {47, "traffic distribution"},
    {48, "cable delay table"},
    {49, "MSF statistics"},
    {53, "base-station bad data"},
};
// clang-format on

// The answer of each step that sends one request, which may come in pieces or from each shelf, the last of
// them moving the run on. Such an answer is written whenever it comes, even after the supervision or a late
// answer before it has moved the run on, so its section is named missing only if it has not come whole by the
// time the files are joined. The walks ask again for each answer and are not among them.
struct StepAnswer {
  int step;
  EmdEvent event;
  EmdSubEvent sub_event;
};
// clang-format off
constexpr StepAnswer kStepAnswers[] = {
    {4,  SystemOptionsEvent,    0x91}, {5,  InstallationInfoEvent, 0x22}, {6,  StatisticEvent,     0x3F},
    {7,  InstallationInfoEvent, 0x25}, {8,  SystemOptionsEvent,    0x85}, {9,  SystemOptionsEvent, 0x33},
    {12, SystemOptionsEvent,    0x99}, {14, TraceEvent,            0x26}, {15, AdminOptionsEvent,  0x31},
    {16, SystemOptionsEvent,    0x54}, {18, SystemOptionsEvent,    0x8D}, {19, SystemOptionsEvent, 0x5A},
    {20, SystemOptionsEvent,    0x5D}, {21, SystemOptionsEvent,    0xCB}, {22, SystemOptionsEvent, 0xD2},
    {27, SystemOptionsEvent,    0x37}, {28, SystemOptionsEvent,    0x49}, {31, GainSettingEvent,   0x22},
    {36, RfpManagementEvent,    0x61}, {39, StatisticEvent,        0x25}, {40, StatisticEvent,     0x33},
    {43, StatisticEvent,        0x29}, {44, StatisticEvent,        0x27}, {45, StatisticEvent,     0x35},
    {49, StatisticEvent,        0x37}, {50, StatisticEvent,        0x39}, {52, SystemOptionsEvent, 0xBD},
    {57, AdminOptionsEvent,     0x6F}, {58, AdminOptionsEvent,     0x71},
};
// clang-format on

const StepAnswer* AnswerOfStep(int step) {
  for (const StepAnswer& row : kStepAnswers) {
    if (row.step == step) return &row;
  }
  return nullptr;
}

// The step that the run waits on: the last one issued.
int AwaitedStepNumber() {
  int last = 0;
  for (int number = 1; number < kStepJoined; ++number) {
    if (Run().issued[number]) last = number;
  }
  return last;
}

const char* AwaitedStep() { return kStepNames[AwaitedStepNumber()]; }

// The section that the step writes, as the warnings and the mail name it.
const char* SectionOf(int step) {
  for (const auto& [number, words] : kSectionWords) {
    if (number == step) return words;
  }
  return kStepNames[step];
}

constexpr char kNotInTime[] = "its answer did not come in time";

// The supervision has given up on the awaited step's answer; a step of one answer waits for the join.
void NoteOverdue(int step) {
  if (!AnswerOfStep(step)) NoteMissingSection(SectionOf(step), kNotInTime);
}

void NameUnansweredSections() {
  const RunRecord& run = Run();
  for (const StepAnswer& row : kStepAnswers) {
    if (run.issued[row.step] && !run.answered[row.step]) NoteMissingSection(SectionOf(row.step), kNotInTime);
  }
}

void TraceNotReady() {
  const RunRecord& run = Run();
  FileGenTrace(
      2, " ",
      "For some reason we aren't ready to complete \n MainPathCompleted %d, Engineering Completed %d, "
      "FileConverted %d\n",
      run.main_path_completed, run.engineering_completed, run.file_converted);
}

void JoinReportFiles() {
  JoinAnalogSettings();
  JoinStatisticsFiles();
  JoinSipSettings();
  JoinSettingsIntoConfiguration();
  JoinUserGains();
  CloseUserXml();
}

void Complete() {
  RunRecord& run = Run();
  // An answer that comes once the files are going out, late or asked for twice, must not start them over.
  if (run.transferring) return;
  if (!run.joined) {
    if (!run.main_path_completed) return TraceNotReady();
    run.joined = true;
    NameUnansweredSections();
    JoinReportFiles();
    FileGenTrace(5, " ", "Split files have been joined\n");
    StartFileConversion();
    return;
  }
  if (!(run.main_path_completed && run.engineering_completed && run.file_converted)) return TraceNotReady();
  if (run.email_run) {
    FileGenTrace(2, " ", "Ready to complete the e-mail! \n");
    SuspendTimer(State().supervision);
    SendReportMail();
  } else {
    FileGenTrace(2, " ", "Ready to complete configuration, statistic & log files! \n");
    // Each acknowledgement restarts the supervision: a client that has gone away must not hold the
    // generator for good.
    StartTimer(State().supervision, kFurtherSupervision);
    run.transferring = true;
    StartLogTransfer();
  }
}

}  // namespace

void MarkStepIssued(int step) { Run().issued.at(step) = true; }

void NoteAnswerCame(EmdEvent event, EmdSubEvent sub_event) {
  for (const StepAnswer& row : kStepAnswers) {
    if (row.event == event && row.sub_event == sub_event) Run().answered[row.step] = true;
  }
}

void ReportSequencer(const char* /*progress*/) {
  ++State().sequencer_calls;
  if (!State().run_active) {
    State().supervision_count = 0;
    return;
  }
  RunRecord& run = Run();
  for (int number = 1; number < kStepJoined; ++number) {
    if (run.issued[number]) continue;
    const Step& step = kSteps[number];
    if (!step.flag_by_action) run.issued[number] = true;
    if (step.at == TraceAt::kBefore) FileGenTrace(step.level, " ", "%s", step.trace);
    step.action ? step.action() : Request(step);
    if (step.at == TraceAt::kAfter) FileGenTrace(step.level, " ", "%s", step.trace);
    return;
  }
  Complete();
}

void StartEmailRun(const Signal& request) {
  if (State().run_active) return SendAdminReply(2, 0, &request);
  ClearRequester();
  SaveRequester(request);
  ResetRunData();
  State().run_active = true;
  Run().email_run = true;
  WriteReportHeadings();
  FileGenTrace(5, " ", "File headers is generated\n");
  ReportSequencer();
  StartTimer(State().supervision, kFirstSupervision);
}

void StartSystemLogsRun(const Signal& request) {
  if (State().run_active) return SendLogTransferStatus(kLogsBusy, GetOrigin(request));
  ResetRunData();
  ClearRequester();
  SaveRequester(request);
  State().run_active = true;
  Run().logs_run = true;
  WriteReportHeadings();
  ReportSequencer();
  StartTimer(State().supervision, kFirstSupervision);
  StartTimer(State().transfer_size, kTransferSizeInterval);
}

void ResetRunData() {
  Run() = {};
  // A run that was forced to its end must not leave the next one a short supervision.
  State().supervision_count = 0;
  walk = {};
  OpenIpReadQue();
  ClearHardwareTables();
  ClearErlangTable();
  ClearRfpTables();
  ForgetPpRecords();
  ResetTransferNumber();
}

void SendAdminReply(uint32_t status, uint32_t value, const Signal* request) {
  Signal reply = NewSignal(wire::Writer{}.be32(status).be32(value).view());
  const EmdOrigin origin = request ? GetOrigin(*request) : State().requester;
  SetOrigin(reply, origin);
  SendToServer(std::move(reply), origin.process, ADMIN_PRIMITIVE, SCM_SEND_EMAIL_res);
  if (status != 2) ClearRequester();
}

void OnSupervisionTimer() {
  FileGen& state = State();
  RunRecord& run = Run();
  if (run.transferring) {
    FileGenTrace(2, " ", "The client has stopped acknowledging: transfer ended\n");
    return AbandonLogTransfer();
  }
  if (++state.supervision_count >= 4) {
    FileGenTrace(2, " ",
                 "RESPONSE_SUPERVISION_TIMER called for the 4th time, -> forcing completion of process\n");
    run.main_path_completed = true;
    run.engineering_completed = true;
    // The files are converted before they are delivered, or all but the first would be lost.
    FinishConversionNow();
  }
  // A lost answer early in the chain costs a period like any other, rather than holding the run for good.
  if (run.issued[kStepEmailSettings] && !run.main_path_completed) {
    if (ReportFile file{"/tmp/em_gain_data"}) {
      file.Write("E-mail response super vision timer:  MainPathCompleted was not true. \n");
    } else {
      CannotOpenFile();
    }
  }
  if (state.run_active) StartTimer(state.supervision, kFurtherSupervision);
  LogMessage(kLogDebug, "Supervision of the run expired after %s", AwaitedStep());
  // With the engineering data in, the last step has nothing left to wait for: what is missing was named when
  // its own answer was lost.
  const bool engineering_awaited = AwaitedStepNumber() != kStepEngineering || !run.engineering_completed;
  if (state.run_active && engineering_awaited) NoteOverdue(AwaitedStepNumber());
  FileGenTrace(0, " ", "Back ground timer run out\n");
  ReportSequencer();
}

void OnSystemSize(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  RunRecord& run = Run();
  run.shelves = in.u8();
  run.highest_ppid = in.le16();
  run.last_ip_rfp = kLastIpRfp;
  WriteShelfLinkHeading();
  ReportSequencer();
}

}  // namespace filegen
