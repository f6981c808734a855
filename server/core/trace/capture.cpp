#include "server/core/trace/capture.h"

#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "proto/emd/trace.h"
#include "proto/signal/trace.h"
#include "server/core/qif/forwarders.h"
#include "server/core/trace/buffer.h"

namespace core {
namespace {

constexpr char kEmdLogPath[] = "/tmp/em_emd_log.tmp";
constexpr size_t kMaxLines = 32000;

std::optional<TraceBuffer> recording;

// Only the header: payloads hold passwords and people's messages.
void Record(EmdDirection direction, const EMDHeader& header) {
  if (header.event == TraceEvent) return;
  recording->Add(Format("%s %s %02X/%02X %4u\n", FormatLocalTime("%H:%M:%S", GetTime()).c_str(),
                        direction == EmdDirection::kIn ? "in " : "out", header.event, header.sub_event,
                        header.length.value()));
}

void SwitchTapLog(LogControlReq::Action action) {
  auto request = NewSignal<LogControlReq>();
  request->action = action;
  SendToEveryShelf(request, QIF_TAP_PROCESS_ID, LogControlReq::kEvent, LogControlReq::kSubEvent);
}

void SendStatus(std::string_view text) {
  SendEmdIndication(EMD_FROM_TRACE, TraceEvent, TRACE_STATUS_ind,
                    wire::Writer{}.le16(TRACE_PROCESS_ID).text(text).view());
}

}  // namespace

bool IsCaptureRunning() { return recording.has_value(); }

void StartCapture() {
  if (recording) return;
  recording.emplace(kMaxLines, TraceBuffer::WhenFull::kKeepNewest);
  SetEmdObserver(Record);
  SwitchTapLog(LogControlReq::kBegin);
  SendStatus("Scenario capture started");
}

void StopCapture() {
  if (!recording) return;
  SetEmdObserver({});
  SwitchTapLog(LogControlReq::kEnd);
  std::string log;
  for (const std::string& line : recording->lines()) log += line;
  const size_t count = recording->lines().size();
  recording.reset();

  if (AppendToFile(kEmdLogPath, log))
    return SendStatus(Format("Scenario capture stopped: %zu messages", count));
  LogMessage(kLogError, "Cannot write %s: %m", kEmdLogPath);
  SendStatus("Scenario capture stopped, but its log could not be written");
}

}  // namespace core
