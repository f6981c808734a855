// The report and log files of a system-logs run, streamed to the client that asked: each file is announced,
// then sent in pieces, each piece when the client has acknowledged the one before.
#include <array>
#include <cstring>

#include "filegen/report_files.h"
#include "lib/qsf/file.h"

namespace filegen {
namespace {

constexpr uint32_t kFirstFileNumber = 10000;
constexpr size_t kPieceSize = 500;
constexpr uint8_t kAllFilesSent = 1;

constexpr EmdSubEvent LOG_TRANSFER_STATUS = 0xA1;
constexpr EmdSubEvent LOG_TRANSFER_SIZE = 0xA2;
constexpr EmdSubEvent LOG_TRANSFER_FILE = 0xA3;
constexpr EmdSubEvent LOG_TRANSFER_DATA = 0xA4;

enum PieceKind : uint8_t { kData = 1, kEndOfFile = 2 };
enum AckCode : uint8_t { kNext = 3, kNextToo = 5, kStop = 4, kStopToo = 6, kAbort = 7 };

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

struct RowTransfer {
  uint32_t number = 0;
  uint32_t size = 0;
  uint32_t sent = 0;
  std::unique_ptr<FILE, FileCloser> stream;
};

struct Transfer {
  uint32_t current = kFirstFileNumber;
  std::array<RowTransfer, 36> rows;
} transfer;

void SendFrame(EmdSubEvent sub_event, ByteView payload, const EmdOrigin& to) {
  Signal frame = NewEmdSignal(SystemOptionsEvent, sub_event, payload);
  SetOrigin(frame, to);
  frame.header().DstShelfNo = kMasterShelf;
  SendToServer(std::move(frame), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_FILE_GEN);
}

void SendToClient(EmdSubEvent sub_event, ByteView payload) {
  SendFrame(sub_event, payload, State().requester);
}

std::string_view WithoutDirectory(std::string_view path) {
  for (const std::string_view directory : {"/tmp/tcpdump/", "/tmp/eng/", "/tmp/"}) {
    if (path.starts_with(directory)) return path.substr(directory.size());
  }
  return path;
}

void StartNextFile();

// A file that cannot be read is left out, rather than announced and never sent: the client would wait for
// its pieces, and the run would hold the generator for good.
void StartFile(uint32_t number) {
  const size_t index = number - kFirstFileNumber;
  const ReportFileRow& row = ReportFileTable()[index];
  const std::string name = State().file_prefix + std::string{WithoutDirectory(row.report)};
  RowTransfer& file = transfer.rows[index];
  file = {.number = number};
  transfer.current = number + 1;
  file.stream.reset(fopen(row.report, "rb"));
  const std::optional<uint64_t> size = FileSize(row.report);
  if (!file.stream || !size) {
    file.stream.reset();
    FileGenTrace(2, " ", " Error occurred attempting to stat %s \n", name.c_str());
    return StartNextFile();
  }
  file.size = static_cast<uint32_t>(*size);
  SendToClient(LOG_TRANSFER_FILE, wire::Writer{}.le32(number).text(name).view());
}

void EndRun() {
  SuspendTimer(State().conversion);
  SuspendTimer(State().supervision);
  // A file left half-sent is closed, or a late acknowledgement would send its rest into the next run.
  transfer = {};
  ResetRunData();
  ClearRequester();
  CleanUpReportFiles();
}

void StartNextFile() {
  const auto table = ReportFileTable();
  for (uint32_t number = transfer.current; number - kFirstFileNumber < table.size(); ++number) {
    const ReportFileRow& row = table[number - kFirstFileNumber];
    if (FileExists(row.report)) return StartFile(number);
  }
  SendToClient(LOG_TRANSFER_STATUS, Bytes{kAllFilesSent});
  EndRun();
}

void SendNextPiece(RowTransfer& file) {
  std::array<uint8_t, kPieceSize> piece{};
  const size_t count = fread(piece.data(), 1, piece.size(), file.stream.get());
  if (count > 0) {
    const uint32_t offset = file.sent;
    file.sent += static_cast<uint32_t>(count);
    return SendToClient(
        LOG_TRANSFER_DATA,
        wire::Writer{}.le32(file.number).le32(offset).u8(kData).bytes(ByteView{piece}.first(count)).view());
  }
  file.stream.reset();
  SendToClient(LOG_TRANSFER_DATA, wire::Writer{}.le32(file.number).le32(file.sent).u8(kEndOfFile).view());
  StartNextFile();
}

}  // namespace

void StartLogTransfer() {
  transfer = {};
  const char* first = ReportFileTable().front().report;
  if (FileExists(first)) return StartFile(kFirstFileNumber);
  // The other files are still the client's; without them all the run would never end.
  FileGenTrace(2, " ", "%s file did not exist\n", first);
  StartNextFile();
}

void HandleLogTransferAck(const EmdMessage& ack) {
  if (!State().run_active) return;
  wire::Reader in{ack.payload};
  const uint32_t number = in.le32();
  in.skip(4);
  const uint8_t code = in.u8();
  if (!in.ok()) return LogMalformedEmd(ack);
  switch (code) {
    case kNext:
    case kNextToo: {
      const size_t index = number - kFirstFileNumber;
      if (number < kFirstFileNumber || index >= transfer.rows.size()) return;
      RowTransfer& file = transfer.rows[index];
      if (!file.stream || file.number != number) return;
      StartTimer(State().supervision, kFurtherSupervision);
      return SendNextPiece(file);
    }
    case kStop:
    case kStopToo:
    case kAbort: return EndRun();
    default: return;
  }
}

void AbandonLogTransfer() { EndRun(); }

void SendLogTransferStatus(uint8_t status, const EmdOrigin& to) {
  SendFrame(LOG_TRANSFER_STATUS, Bytes{status}, to);
}

void OnTransferSizeTimer() {
  if (!Run().logs_run) return;
  uint64_t total = 0;
  const auto table = ReportFileTable();
  for (size_t index = 0; index < table.size(); ++index) {
    const ReportFileRow& row = table[index];
    if (row.temporary) {
      const RowTransfer& file = transfer.rows[index];
      total += file.stream ? file.size : FileSize(row.temporary).value_or(0);
    } else {
      total += FileSize(row.report).value_or(0);
    }
  }
  SendToClient(LOG_TRANSFER_SIZE, wire::Writer{}.le32(static_cast<uint32_t>(total)).view());
  StartTimer(State().transfer_size, kTransferSizeInterval);
}

void ResetTransferNumber() { transfer.current = kFirstFileNumber; }

}  // namespace filegen
