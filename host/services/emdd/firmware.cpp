// The system firmware: a client sends the image in packets, or leaves it in place itself, and has it burnt.
// The burn script's progress lines go back to the client. On a system of several shelves every shelf burns
// the image: the service that the client asks passes each request on to the others, which take the packets
// without answering them and report their own progress.
#include <sys/socket.h>

#include <charconv>
#include <cstdio>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/stream.h"
#include "proto/emd/system_firmware.h"

namespace emdd {
namespace {

constexpr char kImage[] = "/tmp/vxr5400-flash.bin";
constexpr char kIncomingImage[] =
    "/tmp/vxr5400-flash.bin.part";  // an image left in place stays until the end
constexpr char kBurnScript[] = "/usr/sbin/vxr5400_bin_burn_reboot.sh";
constexpr char kBurning[] = "/tmp/image_burning_started";
constexpr size_t kLongestLine = 127;

enum PacketStatus : uint8_t { kAccepted = 0, kChecksumError = 1 };

enum BurnStatus : uint8_t {
  kFailed = 1,
  kIdentical = 2,
  kVerifying = 3,
  kErasing = 4,
  kWriting = 5,
  kUpdated = 6,
  kOther = 7,
};

struct Firmware {
  std::unique_ptr<FILE, int (*)(FILE*)> image{nullptr, fclose};
  uint8_t checksum = 0;  // of all data received
  bool received = false;
  bool whole = false;  // all packets up to the end were taken
  EmdOrigin client;
  ChildProcess burner;
  Stream output;
  bool updated = false;
} firmware;

uint8_t SumOf(ByteView bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum += byte;
  return sum;
}

PacketStatus Start() {
  firmware.image.reset(fopen(kIncomingImage, "wb"));
  firmware.checksum = 0;
  firmware.received = false;
  firmware.whole = false;
  return firmware.image ? kAccepted : kChecksumError;
}

PacketStatus TakePacket(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t checksum = in.u8();
  const ByteView data = in.rest();
  if (!in.ok() || !firmware.image) return kChecksumError;
  if (data.empty()) {  // the end
    const bool closed = fclose(firmware.image.release()) == 0;
    firmware.whole = closed && rename(kIncomingImage, kImage) == 0;
    return firmware.whole ? kAccepted : kChecksumError;
  }
  if (SumOf(data) != checksum) return kChecksumError;
  if (fwrite(data.data(), 1, data.size(), firmware.image.get()) != data.size()) return kChecksumError;
  firmware.checksum += checksum;
  firmware.received = true;
  return kAccepted;
}

void Progress(uint8_t status, uint8_t percent, std::string_view text) {
  Deliver({SystemOptionsEvent, FIRMWARE_PROGRESS_IND,
           wire::Writer{}.u8(OwnShelf()).u8(status).u8(percent).text(text).view(), firmware.client});
}

BurnStatus StatusOf(std::string_view text) {
  if (text.starts_with("Identical")) return kIdentical;
  if (text.starts_with("Verifying")) return kVerifying;
  if (text.starts_with("Erasing")) return kErasing;
  if (text.starts_with("Writing")) return kWriting;
  if (text.starts_with("Done")) return std::exchange(firmware.updated, true) ? kOther : kUpdated;
  return kOther;
}

// Lines end at a carriage return or a line feed; "NN% text" is progress, "Fail: text" the end.
void TakeLine(std::string_view line) {
  if (const size_t fail = line.find("Fail: "); fail != std::string_view::npos) {
    LogMessage(kLogCritical, "The burn script failed: %.*s", static_cast<int>(line.size() - fail - 6),
               line.data() + fail + 6);
    return Progress(kFailed, 0, line.substr(fail + 6));
  }
  unsigned percent = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), percent);
  const std::string_view rest = line.substr(end - line.data());
  if (error != std::errc{} || !rest.starts_with("% ") || rest.size() == 2) return;
  Progress(StatusOf(rest.substr(2)), static_cast<uint8_t>(percent), "");
}

size_t TakeOutput(ByteView received) {
  const std::string_view output = wire::AsText(received);
  const size_t end = output.find_first_of("\r\n");
  if (end == std::string_view::npos) return output.size() > kLongestLine ? output.size() : 0;
  if (end > 0) TakeLine(output.substr(0, end));
  return end + 1;
}

// A shelf that was passed the request burns only an image that came whole in packets: the client left none in
// place there.
void Burn(const EmdMessage& request, bool passed_on) {
  wire::Reader in{request.payload};
  const uint8_t checksum = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  firmware.client = request.origin;
  firmware.updated = false;
  if (passed_on && !firmware.whole) return Progress(kFailed, 0, "The image did not come whole");
  if (firmware.received && checksum != firmware.checksum) return Progress(kFailed, 0, "Checksum error");
  if (firmware.burner.running() && FileExists(kBurning)) {
    LogMessage(kLogCritical, "A burn of the system firmware is under way already");
    return;
  }
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return Progress(kFailed, 0, "No pipe");
  Fd ours{ends[0]};
  const Fd theirs{ends[1]};
  firmware.burner = ChildProcess::Start(kBurnScript, {"noreboot"}, [](int) {}, {.output_fd = theirs.get()});
  if (!firmware.burner.running()) return Progress(kFailed, 0, "The burn script cannot be started");
  firmware.output = Stream{std::move(ours),
                           {.name = "burn script output", .on_data = TakeOutput, .on_end = [](StreamEnd) {}}};
}

}  // namespace

bool ServeFirmwareRequest(const EmdMessage& request) {
  if (request.event != SystemOptionsEvent) return false;
  if (request.sub_event != FIRMWARE_START_REQ && request.sub_event != FIRMWARE_PACKET_REQ &&
      request.sub_event != FIRMWARE_BURN_REQ)
    return false;
  PassOn(request, kAllShelves);
  if (request.sub_event == FIRMWARE_BURN_REQ) {
    Burn(request, false);
  } else {
    const PacketStatus status = request.sub_event == FIRMWARE_START_REQ ? Start() : TakePacket(request);
    Answer(request, FIRMWARE_PACKET_CFM, wire::Writer{}.u8(status).view());
  }
  return true;
}

void ServePassedOnFirmwareRequest(const EmdMessage& request) {
  switch (request.sub_event) {
    case FIRMWARE_START_REQ:
    case FIRMWARE_PACKET_REQ: {
      const PacketStatus status = request.sub_event == FIRMWARE_START_REQ ? Start() : TakePacket(request);
      if (status != kAccepted)
        LogMessage(kLogError, "A packet of the system firmware was refused on this shelf");
      return;
    }
    case FIRMWARE_BURN_REQ: return Burn(request, true);
    default: return LogUnknownEmd(request);
  }
}

}  // namespace emdd
