// The report generator's own process: one collection run at a time over the server, by EMD requests over the
// QIF link, whose answers become the report files that are mailed or streamed back to the client that asked.
// What the parts of the program share lives here.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/qsf/qsf.h"
#include "proto/emd/message.h"
#include "proto/signal/identities.h"

namespace filegen {

// The timers of process 63, by their ids.
inline constexpr uint8_t kSupervisionTimer = 32;
inline constexpr uint8_t kEngineeringTimer = 33;
inline constexpr uint8_t kTransferSizeTimer = 34;
inline constexpr uint8_t kConversionTimer = 35;
inline constexpr uint8_t kMemoryHistoryTimer = 36;

inline constexpr auto kFirstSupervision = 720000ms;
inline constexpr auto kFurtherSupervision = 360000ms;

// The steps of a run's chain, numbered as the chain runs; each has one flag in the run record.
inline constexpr int kStepCount = 60;
enum StepNo : int {
  kStepEmailSettings = 7,
  kStepSipSettings = 24,
  kStepShelfHardware = 25,
  kStepShelfIdentities = 26,
  kStepUserData = 41,
  kStepRfpStatistics = 42,
  kStepPhonebook = 51,
  kStepEngineering = 59,
  kStepJoined = 60,
};

// The totals of the system statistics, which the mail sums up.
struct SystemTotals {
  uint32_t voice_calls = 0;
  uint32_t msf_calls = 0;
  uint32_t dropped_incoming = 0;
  uint32_t dropped_outgoing = 0;
  uint32_t handovers_completed = 0;
  uint32_t handovers_cancelled = 0;
  std::string reset_time;
};

// EmailStateData: cleared at the start of every run.
struct RunRecord {
  bool email_run = false;
  bool logs_run = false;
  std::array<bool, kStepCount + 1> issued{};  // by step number
  bool main_path_completed = false;
  bool engineering_completed = false;
  bool file_converted = false;
  bool joined = false;
  bool transferring = false;                    // the files are going to the client of a system-logs run
  std::vector<std::string> missing;             // the sections that a lost or short answer left out, in order
  std::array<bool, kStepCount + 1> answered{};  // by step number, for the steps of one request
  // The unreadable-address warnings of interface cards, by shelf and slot, until their status has come.
  std::map<std::pair<uint8_t, uint8_t>, std::string> held_address_warnings;
  uint16_t ppid_counter = 0;
  uint16_t highest_ppid = 0;
  uint16_t highest_ppid_seen = 0;
  uint8_t shelves = 0;
  uint16_t last_ip_rfp = 0;
  bool many_alien_rfps = false;
  bool g5_update_advised = false;
  bool g6_update_advised = false;
  bool very_old_rfps = false;
  bool pp_heading_written = false;
  bool rfp_heading_written = false;
  SystemTotals totals;
  // What the settings sections learn for the sections after them.
  bool ntp_enabled = false;
  bool ntp_server_by_name = false;
  std::string ntp_server;
  uint8_t sip_answers = 0;
  bool sip_domain_numeric = false;
  bool sip_proxy_domain_set = false;
  bool users_xml_started = false;
  uint8_t phonebook_item = 0;  // the phone-book item whose answer the chain waits for
};

struct FileGen {
  bool release_build = false;
  bool broadcast_collection_disabled = true;
  int trace_threshold = 3;
  uint32_t supervision_count = 0;
  uint32_t sequencer_calls = 0;  // which tells the answer that ends its step from a piece or shelf before it
  bool run_active = false;
  EmdOrigin requester{0, 0, 0, 0, 0, 0};
  uint32_t ari = 0;
  // Learnt from the IP settings of the CPU cards, and kept from one run to the next.
  bool address_by_dhcp = false;
  bool dns_automatic = false;
  std::string report_time;  // "%FT%T" when the headings were written
  std::string long_time;
  std::string file_prefix;
  RunRecord run;
  Timer supervision;
  Timer engineering;
  Timer transfer_size;
  Timer conversion;
  Timer memory_history;
};
FileGen& State();
inline RunRecord& Run() { return State().run; }
inline bool InCollectionRun() { return Run().email_run || Run().logs_run; }

// --- process.cpp

// The progress trace of the run, which the EMD service passes to the run's requester.
void FileGenTrace(int level, const char* keys, const char* format, ...) __attribute__((format(printf, 3, 4)));
void SaveRequester(const Signal& signal);
void ClearRequester();
// Over the link, as process 63 of this shelf; the own card number goes in as always.
void SendToServer(Signal&& signal, ProcessId to, Event event, SubEvent sub_event);

// --- requests.cpp

void SendEmdRequest(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});
// The IP settings reads go one at a time.
void QueueEmdRequest(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});
void CheckIpReadQue();
void OpenIpReadQue();
void HandleEmdSignal(const Signal& signal);

// --- run.cpp

void ReportSequencer(const char* progress = "");
void MarkStepIssued(int step);
void StartEmailRun(const Signal& request);
void StartSystemLogsRun(const Signal& request);
void OnSupervisionTimer();
// A step's answer, or the last piece or shelf of it, has come, in time or late; a step's section is named
// missing if this has not come by the join.
void NoteAnswerCame(EmdEvent event, EmdSubEvent sub_event);
void ResetRunData();
void SendAdminReply(uint32_t status, uint32_t value, const Signal* request = nullptr);
void OnSystemSize(const EmdMessage& answer);

// --- pp_records.cpp: what is known of each handset in a run, by PPID 0 to 4096.

struct PpRecord {
  int8_t tx_gain = 0;
  int8_t rx_gain = 0;
  std::string dn;
  std::string sw_part_number;
  std::string sw_pcs;
  std::string model_number;
  std::string product_name;
};
PpRecord* GetPpRecord(uint32_t ppid);
PpRecord* GetOrCreatePpRecord(uint32_t ppid);
void ForgetPpRecords();
void FreePpRecords();

// --- files.cpp: small operations on files and commands.

struct CommandRecord {
  const char* path;
  const char* argv0;
  std::string argument1;
  std::string argument2;
  std::string title;
  const char* output;
};
void RunCommandToFile(const CommandRecord& command);
void ClearDirectory(const std::string& path);
// Single-byte text into UTF-8 within `size` bytes, the NUL included.
std::string Latin1ToUtf8(std::string_view source, size_t size);

// A report file opened for one answer's worth of writing and closed again.
class ReportFile {
 public:
  ReportFile(const char* path, const char* mode = "a");
  explicit operator bool() const { return file_ != nullptr; }
  void Write(std::string_view text);
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Close() { file_.reset(); }

 private:
  struct Closer {
    void operator()(FILE* file) const { fclose(file); }
  };
  std::unique_ptr<FILE, Closer> file_;
};
// The complaint of a file that would not open, as operators know it.
void CannotOpenFile();

}  // namespace filegen
