// The firmware load of a wired RFP: the port goes over to the card's UART, the RFP's boot loader gets a load
// monitor, and the monitor erases and programs the flash block by block. One job per card at a time; the
// outcome goes to the server as RFP_UPDATE_STATUS and into the update log.
#include "qif/bif/rfp_load.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/device/rfp_line_card.h"
#include "proto/link/line_rfp.h"
#include "proto/signal/ids.h"
#include "qif/bif/links.h"

namespace bif {
namespace {

using namespace line_rfp;

// Runs a state machine for each line card, moved on by RfpLoadEvent with a start, a device answer,
// UART data or a timeout. StartRfpLoad checks a request and parks it in the card; StartJob moves
// it to the running job and asks the RFP to switch its port. From there the states lead through
// boot loader, monitor upload, optional speed change and flashing. A state sets the answer it
// expects and a timer, and whichever comes first picks the next step. Both success and failure end
// in RfpLoadCleanup and kIdle.
constexpr unsigned kCards = 8;
constexpr size_t kMonitorLimit = 8192;
constexpr size_t kMonitorPathField = 150;
constexpr size_t kImageLimit = 200000;
constexpr size_t kChunk = 512;
constexpr size_t kBlock = 256;
// Image offsets from 0xD7FF up to, but not including, 0x10000 are left out when a generation 4 RFP
// is programmed.
constexpr uint32_t kGapStart = 0xD7FF;
constexpr uint32_t kGapEnd = 0x10000;
constexpr uint8_t kStx = 0x4D;
// The UART divides its clock by the prescale plus one: 5120000 / 9600 is 533.3, so the value is
// 532, or 0x0214.
constexpr uint16_t kStartPrescale = 0x0214;  // 9600 baud from the UART's 5.12 MHz
constexpr uint32_t kUartClock = 5120000;
constexpr uint8_t kLedOpened = 1, kLedOtherUpdating = 7, kLedUpdating = 8;
constexpr unsigned kRetries = 2;
constexpr char kLog[] = "/data/log/rfpuplog";
constexpr char kLogBackup[] = "/data/log/rfpupbak";
constexpr off_t kLogLimit = 12288;
constexpr int kDroppedLines = 24;

enum State {
  kIdle,
  kPortSwitch,
  kBootLoader,
  kHeaderAck,
  kMonitorUpload,
  kMonitorCheck,
  kMonitorReady,
  kFlashing,
  kSpeedSwitch
};

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// One load with its files and progress. The monitor's checksum is an XOR over the whole monitor,
// that of a data block a sum modulo 256. The retry counters go into the reports, except
// baud_retries.
struct RfpLoadJob {
  uint16_t rfp = 0;
  uint32_t generation = 0;
  uint32_t baud = 0;
  File monitor;
  uint16_t monitor_length = 0;
  uint8_t monitor_checksum = 0;
  uint16_t monitor_offset = 0;
  uint32_t header_length = 0;
  File image;
  uint32_t image_length = 0;
  uint8_t flash_step = 0;
  bool gap_pending = false;
  uint8_t data_checksum = 0;
  Bytes block;
  uint32_t block_length = 0;
  uint32_t block_address = 0;
  // Where the next block starts in the image. It may run ahead of block_address plus the block's
  // length, when the gap has just been jumped.
  uint32_t next_offset = 0;
  uint8_t start_retries = 0, monitor_retries = 0, baud_retries = 0, flash_retries = 0;
  size_t match_position = 0;
  std::vector<int> expected;
  std::chrono::milliseconds start_time{};
};

// The UART is shared by the card's eight ports, hence one running job. The request is a separate
// slot, so that a refused one can be reported without touching the job under way.
struct RfpLoadCard {
  unsigned index = 0;
  platform::Device uart;
  IoHandler uart_handler;  // after the device, which it watches
  RfpLoadJob request;
  RfpLoadJob running;
  Timer timer;
  State state = kIdle;
};

std::array<RfpLoadCard, kCards> cards;

const char* StatusName(uint8_t status) {
  // Indexed by the status code, so the order must follow the codes' values.
  static constexpr const char* kNames[] = {
      "LOAD_MON",    "ERASE FLASH",   "FLASH IS ERASED",    "FLASH_RUNTIME", "NO_STX",
      "NO_ACK",      "BUSY",          "BAD_INFO",           "RPN_NOT_EXIST", "MODEM_FAIL",
      "DRIVER_FAIL", "LOAD_MON_FAIL", "FLASH_RUNTIME_FAIL", "SUCCESS"};
  return status < std::size(kNames) ? kNames[status] : "UNKNOWN";
}

off_t FileLength(FILE* file) {
  struct stat status {};
  return fstat(fileno(file), &status) == 0 ? status.st_size : 0;
}

// Over its limit the log loses its oldest lines. A copy that cannot be made whole, as on a full disk, gives
// the old log back, and nothing is written.
bool ShortenLog() {
  struct stat status {};
  // No log yet, or one still below 12288 octets, needs no shortening.
  if (stat(kLog, &status) != 0 || status.st_size < kLogLimit) return true;
  if (rename(kLog, kLogBackup) != 0) return false;
  File old{fopen(kLogBackup, "r")};
  File fresh{fopen(kLog, "w")};
  if (!old || !fresh) return false;
  char line[1000];
  for (int n = 0; fgets(line, sizeof line, old.get());) {
    if (n < kDroppedLines) {
      // A line longer than the buffer arrives in pieces. Only the piece with the newline counts,
      // so 24 whole lines are dropped and the copy starts at the beginning of a line.
      if (strchr(line, '\n')) ++n;
      continue;
    }
    fputs(line, fresh.get());
  }
  // The flush brings out write errors still hidden in the stream's buffer, before the old log is
  // given up.
  const bool copied = !ferror(old.get()) && fflush(fresh.get()) == 0 && !ferror(fresh.get());
  fresh.reset();
  if (!copied) {
    rename(kLogBackup, kLog);
    return false;
  }
  unlink(kLogBackup);
  return true;
}

void RfpUpdateLog(const std::string& text) {
  if (!ShortenLog()) return;
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  const std::string line = Format("%d-%02d-%02dT%02d:%02d:%02d:'", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
                           text + "'\n";
  AppendToFile(kLog, line.substr(0, 1023));
}

void RfpLoadReport(const RfpLoadJob& job, uint8_t status) {
  // Codes from NO_STX up are outcomes and go into the log; those below are progress and go to the
  // server alone.
  if (status >= NO_STX) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(GetClock() - job.start_time).count();
    RfpUpdateLog(Format("%02d,RFP%d,%01d,%01d,%01d,%lu,%s", job.rfp, job.generation, job.start_retries,
                        job.monitor_retries, job.flash_retries, static_cast<unsigned long>(seconds),
                        StatusName(status))
                     .substr(0, 98));
  }
  UpdateStatus report{.rfp = job.rfp};
  report.progress.status = status;
  if (status == LOAD_MON) {
    report.progress.done = job.monitor_offset;
    report.progress.total = job.monitor_length;
  } else if (status == FLASH_RUNTIME) {
    report.progress.done = job.next_offset;
    report.progress.total = job.image_length;
  }
  report.progress.start_retries = job.start_retries;
  report.progress.monitor_retries = job.monitor_retries;
  report.progress.flash_retries = job.flash_retries;
  RfpLinkSend(MakeFrame(RFP_UPDATE_STATUS, wire::BytesOf(report)), job.rfp);
}

// Prints and goes on, so callers must still handle the failed condition themselves.
void Assert(bool holds, const char* condition, int line) {
  if (!holds) printf("Assert %s in File: %s Line: %d\n", condition, "rfp_update", line);
}

void FailDefault(int what, int line) {
  printf("FailDefault %d in File: %s Line: %d\n", what, "rfp_load", line);
}

void WriteUart(RfpLoadCard& card, ByteView bytes) {
  Assert(static_cast<bool>(card.uart), "card->FpgaUartFd != -1", __LINE__);
  if (!card.uart) return;
  const ssize_t written = card.uart.Write(bytes);
  Assert(written == static_cast<ssize_t>(bytes.size()), "wlen == len", __LINE__);
}

// 0x4D, the length of command and arguments, the command, the arguments, their sum.
void SendCommand(RfpLoadCard& card, uint8_t command, ByteView arguments) {
  uint8_t sum = command;
  for (uint8_t byte : arguments) sum += byte;
  WriteUart(card,
            wire::Writer{}.u8(kStx).le16(arguments.size() + 1).u8(command).bytes(arguments).u8(sum).view());
}

void Expect(RfpLoadJob& job, std::initializer_list<int> bytes) {
  job.expected.assign(bytes);
  job.match_position = 0;
}

// Whether the answer is now complete.
bool RfpLoadMatch(RfpLoadJob& job, ByteView data) {
  for (uint8_t byte : data) {
    if (job.match_position >= job.expected.size()) break;
    if (byte == job.expected[job.match_position]) {
      if (++job.match_position == job.expected.size() || job.match_position == 10) {
        job.match_position = 0;
        return true;
      }
    } else if (job.match_position != 0) {
      job.match_position = 0;
      return false;
    }
  }
  return false;
}

void StartJobTimer(RfpLoadCard& card, std::chrono::milliseconds interval) {
  // The context is the card's index, the form in which OnRfpLoadTimer takes it.
  if (!card.timer) card.timer = NewTimer(BIF_TCP_IF_PROCESS_ID, kLoadTimer, card.index);
  StartTimer(card.timer, interval);
}

void StopJobTimer(RfpLoadCard& card) { DeleteTimer(card.timer); }

void WriteDeviceRecord(unsigned rfp, uint8_t code, ByteView data = {}) {
  power_cmd_signal_to_rfp(code, rfp, data);
}

void RequestPortSwitch(RfpLoadCard& card) {
  const uint8_t stop_bits = card.running.generation == 4 ? 0 : 1;
  WriteDeviceRecord(card.running.rfp, RPN_IMAGE_UPDATE_req_code,
                    wire::Writer{}.le16(kStartPrescale).u8(stop_bits).u8(stop_bits).view());
}

// Leaves timer and state to the caller, and wipes both jobs, so anything to be reported must be
// sent before. The handler is released ahead of the device it watches.
void RfpLoadCleanup(RfpLoadCard& card) {
  card.uart_handler = IoHandler{};
  card.uart.Close();
  for (unsigned rfp = card.index * 8; rfp < card.index * 8 + 8 && Entry(rfp).device; ++rfp) {
    WriteDeviceRecord(rfp, BIF_LED_CTRL_req, Octets<1>{kLedOpened});
    WriteDeviceRecord(rfp, RPN_POWER_DOWN_req);
    WriteDeviceRecord(rfp, RPN_POWER_UP_req);
  }
  card.request = RfpLoadJob{};
  card.running = RfpLoadJob{};
}

void Fail(RfpLoadCard& card, uint8_t status) {
  StopJobTimer(card);
  // The report reads the running job, which the cleanup then empties.
  RfpLoadReport(card.running, status);
  RfpLoadCleanup(card);
  card.state = kIdle;
}

// Goes back to the port switch and sends the monitor from its first octet, so offset, checksum and
// file position must be reset together. The retry counters stay, as they bound the number of
// restarts.
void RfpLoadRestart(RfpLoadCard& card) {
  RequestPortSwitch(card);
  StartJobTimer(card, 5000ms);
  card.running.monitor_checksum = 0;
  card.running.monitor_offset = 0;
  rewind(card.running.monitor.get());
  card.state = kPortSwitch;
}

// Whether the monitor is complete.
bool SendMonitorChunk(RfpLoadCard& card) {
  RfpLoadJob& job = card.running;
  uint8_t chunk[kChunk];
  const size_t wanted = std::min<size_t>(kChunk, job.monitor_length - job.monitor_offset);
  const size_t got = wanted ? fread(chunk, 1, wanted, job.monitor.get()) : 0;
  for (size_t i = 0; i < got; ++i) job.monitor_checksum ^= chunk[i];
  job.monitor_offset += got;
  if (got) WriteUart(card, {chunk, got});
  RfpLoadReport(job, LOAD_MON);
  const bool complete = job.monitor_offset >= job.monitor_length || got < wanted || got == 0;
  Assert(!complete || job.monitor_length == job.monitor_offset, "job->MonLength == job->MonOffs", __LINE__);
  return complete;
}

// Returns whether there was a block to send.
bool SendBlock(RfpLoadCard& card) {
  RfpLoadJob& job = card.running;
  // Offset 0 means that the erase steps have just been answered, so this is reported once for a
  // pass over the flash.
  if (job.next_offset == 0) RfpLoadReport(job, FLASH_IS_ERASED);
  if (job.next_offset >= job.image_length) return false;
  uint32_t length = std::min<uint32_t>(kBlock, job.image_length - job.next_offset);
  // Shortens the block that would run into the gap: at 0xD700 a full block would end at 0xD800, so
  // 255 octets are sent and the next offset is exactly 0xD7FF, which the test after the read
  // relies on.
  if (job.generation == 4 && job.gap_pending && job.next_offset < kGapStart &&
      job.next_offset + length > kGapStart)
    length = kGapStart - job.next_offset;
  job.block_address = job.next_offset;
  uint8_t data[kBlock];
  if (fseek(job.image.get(), job.next_offset, SEEK_SET) != 0 ||
      fread(data, 1, length, job.image.get()) != length) {
    Assert(false, "0", __LINE__);
    return false;
  }
  job.next_offset += length;
  if (job.generation == 4 && job.gap_pending && job.next_offset == kGapStart) {
    // An image that ends before 0x10000 is finished by this jump, as the offset is then past its
    // length.
    job.next_offset = kGapEnd;
    job.gap_pending = false;
  }
  // Taken after the jump over the gap, so it tells whether another block really follows.
  // Generation 6 gets it as a flag in front of the data.
  const bool last = job.next_offset >= job.image_length;
  wire::Writer arguments;
  arguments.le32(job.block_address).le16(length);
  if (job.generation == 6) arguments.u8(last ? 1 : 0);
  arguments.bytes({data, length});
  job.data_checksum = 0;
  for (uint32_t i = 0; i < length; ++i) job.data_checksum += data[i];
  job.block_length = length;
  SendCommand(card, 0x63, arguments.view());
  RfpLoadReport(job, FLASH_RUNTIME);
  return true;
}

// 1 to go on, 0 when finished, -1 for an image that could not be read or a generation that is none.
int RfpFlashStep(RfpLoadCard& card) {
  RfpLoadJob& job = card.running;
  const int step = job.generation == 4 ? job.flash_step : job.flash_step + 1;  // generations 5, 6 skip 0x68
  if (job.generation < 4 || job.generation > 6) return -1;
  switch (step) {
    case 0:
      SendCommand(card, 0x68, Octets<2>{1, 1});
      Expect(job, {0x06, 0x0A});
      break;
    case 1:
      SendCommand(card, 0x71, Octets<5>{0x10, 0x55, 0x55, 0, 0});
      RfpLoadReport(job, ERASE_FLASH);
      if (job.generation == 6)
        Expect(job, {0x06, 0x0A});
      else
        Expect(job, {0x0A, 0x0A});
      break;
    case 2:
      SendCommand(card, 0x65, Octets<6>{0x55, 0x55, 0, 0, 1, 0});
      Expect(job, {0x06, 0xFF, 0xFF, 0x0A});
      // Armed again on each pass, because SendBlock clears it at the jump.
      job.gap_pending = true;
      break;
    case 3:
      if (!SendBlock(card)) return -1;
      // Generation 4 returns the sum of the block's data after the 06, so a wrong echo does not
      // match and the timeout starts the flashing over.
      if (job.generation == 4)
        Expect(job, {0x06, job.data_checksum});
      else if (job.generation == 5)
        Expect(job, {0x06});
      else
        Expect(job, {0x06, 0x0A});
      // Returns without raising flash_step, so the next answer sends another block.
      if (job.next_offset < job.image_length) return 1;
      break;
    default: RfpLoadReport(job, FLASH_RUNTIME); return 0;
  }
  ++job.flash_step;
  return 1;
}

uint8_t SpeedCode(const RfpLoadJob& job) {
  if (job.generation == 4) return job.baud == 19200 ? 3 : 1;
  return job.baud == 19200 ? 1 : job.baud == 57600 ? 2 : 0;
}

// Also begins the flashing, from the states before it: with flash_step 0 the first call sends the
// first command. Later calls come with the answers.
void OnFlashAnswer(RfpLoadCard& card) {
  StopJobTimer(card);
  const int result = RfpFlashStep(card);
  if (result == 1) return StartJobTimer(card, 5000ms);
  if (result == 0) {
    RfpLoadReport(card.running, SUCCESS);
    RfpLoadCleanup(card);
    card.state = kIdle;
    return;
  }
  Fail(card, FLASH_RUNTIME_FAIL);
}

void OnMonitorComplete(RfpLoadCard& card) {
  RfpLoadJob& job = card.running;
  // Generation 4 reports readiness at once with 0A. The others first send back the XOR of the
  // monitor, and 0A after it.
  if (job.generation == 4) {
    Expect(job, {0x0A});
    StartJobTimer(card, 8s);
    card.state = kMonitorReady;
  } else {
    Expect(job, {job.monitor_checksum});
    StartJobTimer(card, 2000ms);
    card.state = kMonitorCheck;
  }
}

// A monitor that fits one chunk waits, as a longer one does, for the monitor's own answer.
void AfterFirstChunk(RfpLoadCard& card) {
  if (SendMonitorChunk(card)) return OnMonitorComplete(card);
  StartJobTimer(card, 512ms);
  card.state = kMonitorUpload;
}

void FpgaUartHandler(RfpLoadCard& card);

void StartJob(RfpLoadCard& card) {
  // The ports of the card show that another one is updating; the job's own port gets its different
  // LED code further down, which must come after this.
  for (unsigned rfp = card.index * 8; rfp < card.index * 8 + 8 && Entry(rfp).device; ++rfp)
    WriteDeviceRecord(rfp, BIF_LED_CTRL_req, Octets<1>{kLedOtherUpdating});
  if (!Entry(card.request.rfp).device) {
    // Reported from the request, as nothing has been moved to the running job yet. The state is
    // still kIdle and no timer runs.
    RfpLoadReport(card.request, RPN_NOT_EXIST);
    return RfpLoadCleanup(card);
  }
  card.running = std::move(card.request);
  // A move empties the files but leaves the plain numbers in place, so the slot is cleared
  // explicitly.
  card.request = RfpLoadJob{};
  card.running.start_time = GetClock();
  RequestPortSwitch(card);
  WriteDeviceRecord(card.running.rfp, BIF_LED_CTRL_req, Octets<1>{kLedUpdating});
  StartJobTimer(card, 5000ms);
  card.uart = platform::Device::Open(Format("/dev/fpga_rfp_uart%u", card.index), O_RDWR | O_NONBLOCK);
  // A UART that did not open does not end the job here. No data can then arrive, so once the port
  // switch is confirmed, the wait for the boot loader runs out and, after its retries, gives
  // NO_STX.
  if (card.uart) {
    card.uart_handler = RegisterIOHandler(
        card.uart.descriptor(), EPOLLIN, [&card](uint32_t) { FpgaUartHandler(card); }, "FpgaUartHandler");
  }
  card.state = kPortSwitch;
}

void OnTimeout(RfpLoadCard& card) {
  RfpLoadJob& job = card.running;
  switch (card.state) {
    case kPortSwitch: return Fail(card, DRIVER_FAIL);
    case kBootLoader:
      // Two restarts are allowed; the third timeout fails the job.
      if (++job.start_retries <= kRetries) return RfpLoadRestart(card);
      return Fail(card, NO_STX);
    case kHeaderAck: return Fail(card, NO_ACK);
    // Here the timer is the pace of the upload and no sign of failure.
    case kMonitorUpload:
      if (!SendMonitorChunk(card)) return StartJobTimer(card, 512ms);
      return OnMonitorComplete(card);
    case kMonitorCheck:
    case kMonitorReady:
      if (++job.monitor_retries <= kRetries) {
        // The reloaded monitor gets a full set of boot loader attempts again.
        job.start_retries = 0;
        return RfpLoadRestart(card);
      }
      return Fail(card, LOAD_MON_FAIL);
    case kSpeedSwitch:
      if (job.baud_retries > kRetries) return Fail(card, LOAD_MON_FAIL);
      // The first expiry, 100 ms after the speed command, is no failure. The card's UART changes
      // speed only now, so that the command could still leave at the old one. For 19200 baud the
      // prescale is 5100800 / 19200, rounded down to 265.
      if (job.baud_retries == 0) {
        const auto prescale = static_cast<uint16_t>((kUartClock - job.baud) / job.baud);
        WriteDeviceRecord(job.rfp, RPN_FPGA_UART_CONFIG_req_code, wire::Writer{}.le16(prescale).view());
        Expect(job, {0x0A, 0x0A});
      }
      ++job.baud_retries;
      // Three waits of 8 s follow the change of speed before the job fails.
      return StartJobTimer(card, 8s);
    case kFlashing:
      // The monitor stays loaded; the flashing alone starts over, from the first command and with
      // the erase, so the image goes back to offset 0.
      if (++job.flash_retries > kRetries) return Fail(card, FLASH_RUNTIME_FAIL);
      job.flash_step = 0;
      job.block_address = 0;
      job.next_offset = 0;
      job.gap_pending = true;
      rewind(job.image.get());
      if (RfpFlashStep(card) < 0) return Fail(card, FLASH_RUNTIME_FAIL);
      return StartJobTimer(card, 5000ms);
    default: FailDefault(kTimeout, __LINE__);
  }
}

void OnUartData(RfpLoadCard& card, ByteView data) {
  RfpLoadJob& job = card.running;
  // A partial or wrong answer changes nothing and leaves the timer running, so stray octets cannot
  // prolong a wait.
  if (!RfpLoadMatch(job, data)) return;
  switch (card.state) {
    case kBootLoader:
      // The header announces the monitor's length, low octet first: 1200 octets give 01 B0 04.
      WriteUart(card, wire::Writer{}.u8(0x01).le16(job.monitor_length).view());
      StopJobTimer(card);
      RfpLoadReport(job, LOAD_MON);
      if (job.generation == 4) {
        Expect(job, {0x06});
        StartJobTimer(card, 500ms);
        card.state = kHeaderAck;
        return;
      }
      return AfterFirstChunk(card);
    case kHeaderAck: StopJobTimer(card); return AfterFirstChunk(card);
    case kMonitorCheck:
      Expect(job, {0x0A});
      StartJobTimer(card, 8s);
      card.state = kMonitorReady;
      return;
    case kMonitorReady:
      StopJobTimer(card);
      // The UART already runs at 9600 from the port switch, so the speed change is skipped.
      if (job.baud == 9600) {
        card.state = kFlashing;
        return OnFlashAnswer(card);
      }
      Expect(job, {0x00, 0x01, 0x02});
      SendCommand(card, 0x6A, Octets<6>{0, 0, SpeedCode(job), 0, 0, 0});
      StartJobTimer(card, 100ms);
      card.state = kSpeedSwitch;
      return;
    case kSpeedSwitch:
      StopJobTimer(card);
      card.state = kFlashing;
      return OnFlashAnswer(card);
    case kFlashing: return OnFlashAnswer(card);
    default: FailDefault(kUartData, __LINE__);
  }
}

void OnAnswer(RfpLoadCard& card, ByteView data) {
  // An answer outside the port switch is printed and otherwise ignored; it must not disturb a
  // later state.
  if (card.state != kPortSwitch) return FailDefault(kAnswer, __LINE__);
  StopJobTimer(card);
  // Octet 0 is the code and octet 1 the result, where 0 means that the port was switched.
  if (data.size() < 2 || data[1] != 0) return Fail(card, MODEM_FAIL);
  if (card.running.generation == 4)
    Expect(card.running, {0x02, 0x02});
  else
    Expect(card.running, {0x02, 0x02, 0x02, 0x02});
  StartJobTimer(card, 10000ms);
  card.state = kBootLoader;
}

void FpgaUartHandler(RfpLoadCard& card) {
  uint8_t bytes[kChunk];
  const ssize_t got = card.uart.Read(bytes);
  if (got > 0) RfpLoadEvent(card.running.rfp, kUartData, {bytes, static_cast<size_t>(got)});
}

}  // namespace

void RfpLoadEvent(unsigned rfp, LoadEvent event, ByteView data) {
  RfpLoadCard& card = cards.at(rfp / 8);
  if (event == kStart) {
    // The refused request is reported and cleared; the running job, its timer and its state stay
    // as they are.
    if (card.state != kIdle) {
      RfpLoadReport(card.request, BUSY);
      card.request = RfpLoadJob{};
      return;
    }
    return StartJob(card);
  }
  // Both handlers need at least one octet, so an empty event ends here.
  if ((event == kAnswer || event == kUartData) && data.empty())
    return Assert(false, "data && (len >= 2)", __LINE__);
  switch (event) {
    case kAnswer: return OnAnswer(card, data);
    case kUartData: return OnUartData(card, data);
    case kTimeout: return OnTimeout(card);
    default: FailDefault(event, __LINE__);
  }
}

void StartRfpLoad(ByteView body) {
  wire::Reader in{body};
  const uint16_t rfp = in.be16();
  const uint8_t generation = in.u8();
  const uint16_t baud = in.be16();
  const std::string monitor_path{in.fixed_text(kMonitorPathField)};
  const std::string image_path{in.text()};  // the request may end with its NUL
  // A body that is too short or names no RFP of the shelf is dropped without a report.
  if (!in.ok() || rfp >= kRfps) return;
  RfpLoadCard& card = cards[rfp / 8];
  RfpLoadJob job{.rfp = rfp, .generation = generation, .baud = baud};
  job.start_time = GetClock();  // a refusal reports 0 s
  job.monitor = File{fopen(monitor_path.c_str(), "rb")};
  job.image = File{fopen(image_path.c_str(), "rb")};
  // A longer monitor is cut at 8192 octets, and the header, the upload and the checksum all go by
  // the cut length.
  if (job.monitor) job.monitor_length = std::min<off_t>(FileLength(job.monitor.get()), kMonitorLimit);
  if (job.image) job.image_length = FileLength(job.image.get());
  // A speed of 0 leaves no prescale for the UART.
  if (!job.monitor || !job.image || job.image_length > kImageLimit || generation < 4 || generation > 6 ||
      baud == 0)
    return RfpLoadReport(job, BAD_INFO);
  job.header_length = generation == 6 ? 11 : 10;
  job.block.resize(job.header_length + kBlock + 1);
  // The event finds the job in the request slot, so it must be stored before.
  card.request = std::move(job);
  RfpLoadEvent(rfp, kStart);
}

void OnRfpLoadTimer(uint32_t context) {
  // An expiry that arrives after its job has ended finds the card idle and is dropped.
  if (context < kCards && cards[context].state != kIdle) RfpLoadEvent(cards[context].running.rfp, kTimeout);
}

// True for all eight ports of a card while one of them is loaded.
bool IsRfpCardUpdating(unsigned rfp) { return rfp < kRfps && cards[rfp / 8].state != kIdle; }

void RfpLoadInit() {
  for (unsigned n = 0; n < kCards; ++n) {
    cards[n] = RfpLoadCard{};
    // The index gives the card's port range, its UART path and its timer context, so it must be
    // set before a job starts.
    cards[n].index = n;
  }
}

// Ends the jobs silently: no report goes to the server, and no LED or power record to the RFPs.
void RfpLoadStopAll() {
  for (RfpLoadCard& card : cards) {
    StopJobTimer(card);
    card.uart_handler = IoHandler{};
    card.uart.Close();
    card.request = RfpLoadJob{};
    card.running = RfpLoadJob{};
    card.state = kIdle;
  }
}

}  // namespace bif
