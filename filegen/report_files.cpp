#include "filegen/report_files.h"

#include <algorithm>
#include <cstdarg>

#include "filegen/sections.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "proto/signal/identities.h"

namespace filegen {
namespace {

constexpr char kTapCapture[] = "/bp_data/config/ex_taplog.tmp";

// clang-format off
constexpr ReportFileRow kReportFiles[] = {
    {"/tmp/em_sys_conf",                 "/tmp/configuration.txt",          "text/plain",        true},
    {"/tmp/em_statistics",               "/tmp/statistics.txt",             "text/plain",        true},
    {"/tmp/em_gain_data",                "/tmp/gain_data.txt",              "text/plain",        false},
    {"/tmp/em_restart_data",             "/tmp/restart_data.txt",           "text/plain",        true},
    {"/tmp/em_rfp_stat_csv",             "/tmp/rfp_statistic.csv",          "text/plain",        true},
    {"/tmp/em_pp_stat_csv",              "/tmp/pp_statistic.csv",           "text/plain",        true},
    {"/tmp/em_user_data_csv",            "/tmp/user_data.csv",              "text/plain",        true},
    {"/tmp/trace_start_up",              "/tmp/trace_start_up.txt",         "text/plain",        true},
    {"/tmp/level_2_trace",               "/tmp/trace_level_2.txt",          "text/plain",        true},
    {"/tmp/level_3_trace",               "/tmp/trace_level_3.txt",          "text/plain",        true},
    {"/tmp/level_4_trace",               "/tmp/trace_level_4.txt",          "text/plain",        false},
    {"/tmp/level_5_trace",               "/tmp/trace_level_5.txt",          "text/plain",        false},
    {"/tmp/read_me",                     "/tmp/read_me.txt",                "text/plain",        true},
    {"/tmp/users_backup.xml",            "/tmp/users.xml",                  "text/plain",        true},
    {"/tmp/warnings",                    "/tmp/Warnings.txt",               "text/plain",        true},
    {"/tmp/em_emd_log.tmp",              "/tmp/EMDlog.txt",                 "text/plain",        true},
    {"/tmp/em_user_broadcast_data_csv",  "/tmp/user_broadcast_grpno.csv",   "text/plain",        false},
    {"/tmp/em_rs232log.tmp",             "/tmp/RS232log.txt",               "text/plain",        false},
    {kTapCapture,                        "/tmp/tap_log.txt",                "text/plain",        false},
    {"/tmp/em_traffic_dist_day_csv",     "/tmp/traffic_day_dist.csv",       "text/plain",        false},
    {"/tmp/em_traffic_dist_week_csv",    "/tmp/traffic_week_dist.csv",      "text/plain",        false},
    {"/tmp/em_erlang_stat_csv",          "/tmp/erlang_stat.csv",            "text/plain",        true},
    {"/tmp/em_stat_from_pp_csv",         "/tmp/statistic_from_pp.csv",      "text/plain",        true},
    {"/tmp/em_free_mem",                 "/tmp/free_mem.txt",               "text/plain",        false},
    {"/tmp/em_rfp_rfp_ho_statcsv",       "/tmp/rfp_rfp_ho_statistics.csv",  "text/plain",        false},
    {nullptr,                            "/tmp/tcpdump/tcpdump.tar.gz",     "application/x-tar", false},
    {nullptr,                            "/tmp/inventory.csv",              "text/plain",        false},
    {nullptr,                            "/tmp/rfps.xml",                   "text/plain",        false},
    {nullptr,                            "/tmp/eng/eng1.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng2.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng3.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng4.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng5.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng6.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng7.tar.gz",            "application/x-tar", true},
    {nullptr,                            "/tmp/eng/eng8.tar.gz",            "application/x-tar", true},
};
// clang-format on

constexpr char kDashes[] = "----------------------------------------\n\n";

std::string TimeLine() { return Format("%s %s\n", "TIME (y-m-d h-m-s): ", State().report_time.c_str()); }

// A heading of the report files; each is written anew.
struct Heading {
  const char* path;
  void (*write)(ReportFile& file);
};

void Titled(ReportFile& file, const char* title) {
  file.Write(title);
  file.Write(TimeLine());
  file.Write(kDashes);
}

// The heading "<before>%s %s<after>" with the time's label and the time.
void TimePrint(ReportFile& file, const char* before, const char* after) {
  file.Print("%s%s %s%s", before, "TIME (y-m-d h-m-s): ", State().report_time.c_str(), after);
}

// clang-format off
const Heading kHeadings[] = {
    {"/tmp/em_settings",           [](ReportFile& f) { Titled(f, "--- SETTINGS ---------------------------\n"); }},
    {"/tmp/em_temp_sip_settings",  [](ReportFile& f) { f.Write("\n \nSIP server settings:\n \n"); }},
    {"/tmp/em_temp_ab_settings",   [](ReportFile& f) { f.Write("\n"); }},
    {"/tmp/em_statistics",         [](ReportFile& f) { Titled(f, "--- STATISTICS -------------------------\n"); }},
    {"/tmp/em_gain_data",          [](ReportFile& f) { Titled(f, "--- Gain data --------------------------\n"); }},
    {"/tmp/em_user_gain_data",     [](ReportFile& f) { f.Write("\n\nUser gain setting: \n"); }},
    {"/tmp/em_restart_data",       [](ReportFile& f) { Titled(f, "--- Restart data --------------------------\n"); }},
    {"/tmp/em_rfp_stat_csv",       [](ReportFile& f) {
       f.Write("--- RFP (Digital base stations) STATISTICS -----\n");
       f.Write(TimeLine());
       f.Print("RFP no; RFP no; Status; SW PN; SW PCS; Synch error; Times reset; Times busy; Active calls; HO completed to; HO canceled to; HO to cancel rate %%; HO completed from; HO canceled from; HO from cancel rate %%; HO total cancel rate %%; Total no of calls; Dropped calls; Drop call rate %%; Busy 0-3 sec.; 4 - 8 sec.; 9 - 15 sec.; 16 - 45 sec.; 46 - 120 sec.; 121 - 300 sec.; more than 300 sec.; \n");
     }},
    {"/tmp/em_pp_stat_csv",        [](ReportFile& f) {
       f.Write("--- PP (Dect handsets) STATISTICS -----\n");
       f.Write(TimeLine());
       f.Print("PPID; DN (number); Name; SW PN; SW PCS; Model No ; Product name; Inc. calls; Outg. calls; H.O. Completed; H.O. Cancelled; H.O. cancel rate %%; Dropped inc. calls; Dropped outg. calls; Drop Call rate %%; traffic; Inc. MSF (total); Outg. MSF (total); Alarm keys; Extn HW Alarm; Inc. text calls; Outg text calls;Calls term. no encryption; Calls without encryption; Calls authentication error; Subscriptions; Location Reg.;  Sip Reg Succ ; Sip Reg Fail ; PP not found ; Inc. Call - PP Detached; Inc. call - Not answered ; Inc. Call answ. elsewhere ;\n");
     }},
    {"/tmp/em_user_data_csv",      [](ReportFile& f) {
       TimePrint(f, "# USER DATA;", ";\n");
       f.Write("# Columns mark with X will be ignored when importing the file into a DECT Server 5400 / 1700 \n");
       f.Write("# Columns mark with M is mandatory columns, that are needed when importing the file into a DECT Server 5400 / 1700 \n");
       f.Write("# All lines starting with '#' will be ignored, with exception of the line starting with '#IPEI' \n");
       f.Write("# The line with 'X' & 'M' is just for your information. \n");
       f.Write("# The line starting with '#IPEI'specifies the columns in the following lines \n");
       f.Write("# M  ;M ; M  ;           ;                ;  ;  M     ;         ;         ;       ;         ;    ;              ;                   ;                ;             ;    ;      ;  X  ;    X   ; X ;              ;                      ;");
       f.Write("      X     ; X  ;  X ;       X        ; X    ;     X      ;    X        ;        X       ;       X     ;       X             ;   X   ;     ;  X \n");
       f.Write("#IPEI;DN;Name;StandByText;PresentationText;AC;LineType;Master PP; Shelf no;Card No;Connector;Pair;Service status;Authentication User;Authen. Password;SIP user name;CFU;Domain;PBXup;Firmware;PCS;Handset Sharing;Handset Sharing Grp No;");
       f.Write("SIP REG CODE;PPID;P-ID;Production stamp;HW PCS;Model No.;Product name;Firmware version;Last Activity;Time of Last Activity;DN assign;UUID;Special Behaviour;Subscribed\n");
     }},
    {"/tmp/em_traffic_dist_day_csv", [](ReportFile& f) {
       TimePrint(f, "# Traffic distribution; ", ";\n");
       f.Write("\n\n\n# ; ;last day; ; ; ; ; ; ; ; ; ; all days \n");
       f.Write("# Quarter start; Quarter stop;Inc voice calls; Outg voice calls; Max Simultan voice calls; Inc MSF calls; Outg MSF calls; PP not found; PP not answered; Answered elsewhere; Dropped calls; Traffic secs; ");
       f.Write("Quarters incl.; Total Inc voice calls; Total Outg voice calls; Total max simultan voice calls; Total Inc MSF calls; Total Outg MSF calls;Total PP not found;Total PP not answered; Total answered elsewhere; Total Dropped calls;Total Traffic secs;  \n");
     }},
    {"/tmp/em_traffic_dist_week_csv", [](ReportFile& f) {
       TimePrint(f, "# Traffic distribution; ", ";\n");
       f.Write("\n\n\n# ; ; ;last week; ; ; ; ; ; ; ; ; ;all weeks \n");
       f.Write("# Day; Quarter start ; Quarter stop; Inc voice calls; Outg voice calls; Max Simultan voice calls; Inc MSF calls; Outg MSF calls; PP not found; PP not answered; Answered elsewhere; Dropped calls; Traffic secs; ");
       f.Write("Quarters incl.; Total inc voice calls; Total outg voice calls; Total max simultan voice calls; Total inc MSF calls; Total outg MSF calls;Total PP not found;Total PP not answered; Total answered elsewhere; Total dropped calls; Total Traffic secs;  \n");
     }},
    {"/tmp/em_erlang_stat_csv",    [](ReportFile& f) {
       TimePrint(f, "# Erlang statistic: ", ";\n\n");
       f.Write("# Calculated traffic on RFPs and includes both voice and messaging traffic \n\n");
       f.Write("# Interval \n# Week day ; start ;  stop; Traffic (Erlang) \n");
     }},
    {"/tmp/em_stat_from_pp_csv",   [](ReportFile& f) {
       TimePrint(f, "STATISTIC FROM PP ", "\n");
       f.Write("Counters in PP collected by wireless server. \n\n");
       f.Write("    ;  ;  ;   ;        ;       ;        ;       ;outgoing CC  ;outgoing CC  ;outgoing     ;outgoing     ;outgoing      ;SS message   ;MAC layer;system;Times out  ;Seconds out;Signal low;Signal low;A CRC;Z CRC;Ft_Slide;Pt_Slide;ErrFrame;Total16Frames;Muted  ;Muted ;Special;for voice; switching; quality testing; \n");
       f.Write("PPID;DN;PN;PCS;BHO started;BHO completed;CHO started;CHO completed;setup attempt;setup Succeed;SS setup started;SS setup fail;SS setup retry;not delivered;resets   ;busy  ;of coverage;of coverage   ;times     ;seconds   ;Error; Error;Error;Error; ; ;times ;seconds ;few bit err;many bit err;no ipei;wrong ipei\n");
     }},
    {"/tmp/em_user_broadcast_data_csv", [](ReportFile& f) {
       TimePrint(f, "#Broadcast group numbers read from PP; ", " ;\n");
       f.Write("#Broadcast group numbers read over time, so if 3rd party application dynamically changes the settings then they may be out dated \n");
       f.Write("#DN; grp no.;\n");
       if (State().broadcast_collection_disabled)
         f.Write("\nThe collection of broadcast group number configuration from handsets has been disabled in DECT Server.\n");
     }},
    {"/tmp/trace_start_up",        [](ReportFile& f) { TimePrint(f, "STARTUP TRACE DUMP ", "\n"); f.Write("--- Start up trace -----\n\n"); }},
    {"/tmp/level_2_trace",         [](ReportFile& f) { TimePrint(f, "TRACE DUMP ", "\n"); f.Write("--- Level 2 trace --(subscriptions & ab-normal events)---\n\n"); }},
    {"/tmp/level_3_trace",         [](ReportFile& f) { TimePrint(f, "TRACE DUMP ", "\n"); f.Write("--- Level 3 trace --(level 2 + call trace)---\n\n"); }},
    {"/tmp/level_4_trace",         [](ReportFile& f) { TimePrint(f, "TRACE DUMP ", "\n"); f.Write("--- Level 4 trace --(level 3 + SIP signalling)---\n\n"); }},
    {"/tmp/level_5_trace",         [](ReportFile& f) { TimePrint(f, "TRACE DUMP ", "\n"); f.Write("--- Level 5 trace --(level 3 + debug texts - for corvanix DECT engineering use)---\n\n"); }},
    {"/tmp/warnings",              [](ReportFile& f) { f.Print("WARNING LIST %s %s \n\n", "TIME :", State().long_time.c_str()); }},
    {"/tmp/read_me",               [](ReportFile& f) { f.Print("Comments %s %s \n\n", "TIME :", State().long_time.c_str()); }},
};
// clang-format on

void RunNice(Arguments arguments) {
  arguments.insert(arguments.begin(), {"-n", "19"});
  SpawnCmd("/bin/nice", arguments, Wait::kYes);
}

}  // namespace

std::span<const ReportFileRow> ReportFileTable() { return kReportFiles; }

void WriteReportHeadings() {
  const std::chrono::milliseconds now = GetTime();
  State().report_time = FormatLocalTime("%FT%T", now);
  State().long_time = Format("%s.%03lu", FormatLocalTime("%A [%GW%V] %FT%T", now).c_str(),
                             static_cast<unsigned long>(now.count() % 1000));
  if (ReportFile file{"/tmp/em_sys_conf", "w"}) {
    Titled(file, "--- SYSTEM CONFIGURATION DATA ----------\n");
  } else {
    FileGenTrace(2, " ", "%s %d Can not open %s\n", "file_gen", __LINE__, "/tmp/em_sys_conf");
  }
  for (const Heading& heading : kHeadings) {
    ReportFile file{heading.path, "w"};
    if (!file) {
      CannotOpenFile();
      continue;
    }
    heading.write(file);
  }
}

void AddWarning(std::string_view text) {
  ReportFile file{"/tmp/warnings"};
  if (!file) return CannotOpenFile();
  file.Write(text);
  file.Write("\n");
}

void NoteMissingSection(std::string_view section, std::string_view reason) {
  std::vector<std::string>& missing = Run().missing;
  if (std::find(missing.begin(), missing.end(), section) != missing.end()) return;
  missing.emplace_back(section);
  AddWarning(Format("The report lacks the %.*s: %.*s.\n", static_cast<int>(section.size()), section.data(),
                    static_cast<int>(reason.size()), reason.data()));
}

void AppendReportFile(const char* source, const char* destination) {
  ReportFile out{destination};
  if (!out) return;
  if (const std::optional<std::string> content = ReadFile(source)) {
    out.Write("\n \n");
    out.Write(*content);
    out.Write("\n \n");
  }
  out.Write("\n");
}

void MakeFilePrefix() {
  const CompanyInfo& company = Company();
  std::string prefix = company.name + "_";
  if (!company.name.empty() && !company.address.empty() && company.name != "Company name" &&
      company.address != "Address") {
    prefix += Format("ARI_%o_", State().ari * 4);
    prefix += FormatLocalTime("%Y-%m-%dT%H:%M_", GetTime());
  }
  if (prefix.size() > 255) prefix.resize(255);
  for (char& c : prefix) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  for (char& c : prefix) {
    if (std::string_view{"\\:%& ./()"}.find(c) != std::string_view::npos) c = '_';
  }
  State().file_prefix = prefix;
}

void PackCaptureFiles() {
  Arguments names;
  if (FileExists("tmp/tcpdump/master.cap")) names.push_back("tmp/tcpdump/master.cap");
  for (int shelf = 1; shelf <= kMaxShelves; ++shelf) {
    for (int slot = 1; slot <= kSlotsPerShelf; ++slot) {
      std::string name = Format("tmp/tcpdump/mr_%02d%02d.cap", shelf, slot);
      if (FileExists(name)) names.push_back(std::move(name));
    }
  }
  if (!names.empty()) {
    Arguments arguments{"tar", "cvzf", "/tmp/tcpdump/tcpdump.tar.gz"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    RunNice(arguments);
  }
  ReportSequencer();
}

void CopyRestartReasons() {
  if (ReportFile out{"/tmp/em_restart_data"}) {
    out.Write(ReadFile("/bp_data/config/nvm_restart_reasons.txt").value_or(""));
    out.Write("\n");
  }
  ReportSequencer();
}

void DumpLogView() {
  RunNice({"logctl", "-q", "-f", "/var/log/glogview.log", "dump", "127.0.0.1"});
  ReportSequencer();
}

void CleanUpReportFiles() {
  for (const ReportFileRow& row : kReportFiles) {
    RemoveFile(row.report);
    // The TAP capture is written by the TAP interface when an engineer asks for it, never again by a run.
    if (row.temporary && std::string_view{row.temporary} != kTapCapture) RemoveFile(row.temporary);
  }
  for (const char* path :
       {"/tmp/eng/eng_cmd.txt", "/tmp/eng/top.txt", "/tmp/em_temp_ab_settings", "/tmp/em_temp_sip_settings",
        "/tmp/em_temp_statistics", "/tmp/em_temp_bad_statistics", "/tmp/em_settings",
        "/tmp/em_user_gain_data", "/var/log/LogMessages.txt"}) {
    RemoveFile(path);
  }
  ClearDirectory(kMemoryUsageDirectory);
  ClearDirectory("/tmp/eng_mr");
  WriteLogFileHeads();
  Run().logs_run = false;
}

}  // namespace filegen
