// Process 63: its start, its timers, what the server sends it over the link, and the progress trace.
#include "filegen/process.h"

#include <sys/stat.h>

#include <cstdarg>

#include "filegen/engineering.h"
#include "filegen/filegen.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/signal/mr_maintenance.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/scm.h"

namespace filegen {
namespace {

constexpr SubEvent SCM_SEND_EMAIL_ind = 0;
constexpr size_t kTraceLimit = 2048;  // with its NUL
constexpr EmdSubEvent TRACE_TEXT_ind = 0x22;

void OnAri(const Signal& signal) {
  wire::Reader in{signal.payload()};
  State().ari = in.be32();
  if (!in.ok()) return;
  const uint32_t ari = State().ari;
  LogMessage(kLogInfo, "Received ARI from master (%02x %02x %02x %02x)", ari >> 24, (ari >> 16) & 0xFF,
             (ari >> 8) & 0xFF, ari & 0xFF);
}

void OnScmPrimitive(const Signal& signal) {
  if (signal.sub_event() == ARI_READ_cfm) return OnAri(signal);
  printf("%s - unknown SCM_PRIMITIVE subevent=%x \n", "ReceivedQSFData", signal.sub_event());
}

void OnMediaResource(const Signal& signal) {
  if (signal.sub_event() == MR_ENG_DATA_cfm) return HandleMrEngDataCfm(signal);
  LogMessage(kLogError, "Unknown MEDIA_RESOURCE_MANAGE_PRIMITIVE Subevent:0x%02x in %s.", signal.sub_event(),
             "ReceivedQSFData");
}

void OnAdmin(const Signal& signal) {
  if (signal.sub_event() == SCM_SEND_EMAIL_ind) return StartEmailRun(signal);
  LogMessage(kLogError, "%s - Unknown ADMIN_PRIMITIVE SubEvent: %d", "ReceivedQSFData", signal.sub_event());
}

bool OnServerSignal(Signal& signal) {
  switch (signal.event()) {
    case APP_EMD_PRIMITIVE: HandleEmdSignal(signal); return true;
    case FILE_GEN_PRIMITIVE: HandleFileGenPrimitive(signal); return true;
    case SCM_PRIMITIVE: OnScmPrimitive(signal); return true;
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: OnMediaResource(signal); return true;
    case ADMIN_PRIMITIVE: OnAdmin(signal); return true;
    default: return false;  // the link serves the shelf position and QSF_PRIMITIVE
  }
}

// The master's system control manager knows the ARI.
void AskForAri() {
  Signal request = NewSignal();
  request.header().DstShelfNo = kMasterShelf;
  SendToServer(std::move(request), SCM_PROCESS_ID, SCM_PRIMITIVE, ARI_READ_req);
}

bool ReadReleaseFlag() {
  const std::string text = ReadFile("/etc/swpcs").value_or("Empty");
  return StartsWithIgnoreCase(text, "PCS");
}

void PrepareMemoryUsageDirectory() {
  if (FileExists(kMemoryUsageDirectory)) return ClearDirectory(kMemoryUsageDirectory);
  mkdir(kMemoryUsageDirectory, 0775);
}

void Initialize() {
  QifClientStart();
  SetMyShelfNo(kUnknownShelf);
  ClearEngineeringTransfers();
  ResetRunData();
  ClearRequester();
  WriteLogFileHeads();
  PrepareMemoryUsageDirectory();
  FileGen& state = State();
  state.release_build = ReadReleaseFlag();
  state.supervision = NewTimer(FILE_GEN_PROCESS_ID, kSupervisionTimer);
  state.engineering = NewTimer(FILE_GEN_PROCESS_ID, kEngineeringTimer);
  state.transfer_size = NewTimer(FILE_GEN_PROCESS_ID, kTransferSizeTimer);
  state.conversion = NewTimer(FILE_GEN_PROCESS_ID, kConversionTimer);
  state.memory_history = NewTimer(FILE_GEN_PROCESS_ID, kMemoryHistoryTimer);
  StartMemoryHistory();
  ForgetPpRecords();
  state.broadcast_collection_disabled = ConfigGetBool("system_event.disable_collect_broadcast_grp_no", true);
}

void OnTimer(const Signal& signal) {
  switch (signal.sub_event()) {
    case kSupervisionTimer: return OnSupervisionTimer();
    case kEngineeringTimer: return OnEngineeringTimer();
    case kTransferSizeTimer: return OnTransferSizeTimer();
    case kConversionTimer: return OnConversionTimer();
    case kMemoryHistoryTimer: return OnMemoryHistoryTimer();
    default: return QifClientHandleOther(signal);  // the reconnect timer
  }
}

// The tag of the run that the trace belongs to.
const char* RunTag() {
  if (Run().email_run) return "[---][---][e-mail]";
  if (State().run_active && Run().logs_run) return "[][Service][report]";
  return "[----][....]";
}

}  // namespace

FileGen& State() {
  static FileGen state;
  return state;
}

QifProgram Program() {
  return {.name = "qif_file_gen",
          .process = FILE_GEN_PROCESS_ID,
          .interface = FILE_GEN_INTERFACE,
          .forwarder = FILE_GEN_PROCESS_ID,
          .on_signal = OnServerSignal,
          .on_shelf_known = AskForAri};
}

void FileGenSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Initialize();
    case TIMEOUT_EVENT: return OnTimer(signal);
    case TERMINATE_EVENT: LogMessage(kLogNotice, "Received shutdown event."); return QifClientShutdown();
    default: return LogMessage(kLogError, "Unknown event: 0x%02X.", signal.event());
  }
}

void FileGenTrace(int level, const char* /*keys*/, const char* format, ...) {
  if (level > 2 && level > State().trace_threshold) return;
  const std::chrono::milliseconds now = GetTime();
  std::string line =
      FormatLocalTime("%H:%M:%S", now) + Format(".%03d ", static_cast<int>(now.count() % 1000));
  line += RunTag();
  va_list arguments;
  va_start(arguments, format);
  line += FormatV(format, arguments);
  va_end(arguments);
  if (line.size() > kTraceLimit - 1) line.resize(kTraceLimit - 1);
  Signal trace = NewEmdSignal(TraceEvent, TRACE_TEXT_ind, wire::Writer{}.text(line).view());
  SetOrigin(trace, State().requester);
  trace.header().DstShelfNo = kMasterShelf;
  trace.header().Address = static_cast<uint32_t>(level & 0xFF) << 24;
  SendToServer(std::move(trace), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_TRACE);
}

void SaveRequester(const Signal& signal) { State().requester = GetOrigin(signal); }

void ClearRequester() {
  State().run_active = false;
  State().requester = {0, 0, 0, 0, 0, 0};
}

void SendToServer(Signal&& signal, ProcessId to, Event event, SubEvent sub_event) {
  QifClientSend(std::move(signal), to, event, sub_event);
}

}  // namespace filegen
