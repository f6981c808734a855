// Signals on the RS485 multi-link bus. A packet is its length, the destination and source shelves, a control
// byte and one whole signal.
#include <algorithm>

#include "lib/platform/device.h"
#include "lib/qsf/io.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/device/shelf_link.h"
#include "qif/shelves/links.h"

namespace shelves {
namespace {

constexpr size_t kReadSize = 5000;
constexpr uint32_t kSoloAddress = 1U << 31;

// Three single bytes without padding, so the record has the same layout in memory and on the bus.
struct PacketHeader {
  static constexpr uint8_t kSignalControl = 0xC0;
  // Only the top three bits tell the kind of packet: 0xC0 to 0xDF all count as a signal.
  static constexpr uint8_t kControlMask = 0xE0;

  uint8_t destination;
  uint8_t source;
  uint8_t control;
};

// What they get can wait behind the signalling of calls.
constexpr ProcessId kLowPriorityProcesses[] = {
    SIO_PROCESS_ID,     STATISTICS_PROCESS_ID, STATISTICS_CLIENT_PROCESS_ID,
    APP_EMD_PROCESS_ID, TRACE_PROCESS_ID,      SIO_IP_PROCESS_ID};

struct Bus {
  platform::Device device;
  IoHandler readable;
} bus;

void CountError(uint8_t status) {
  ShelfLinkCounters& counters = links.counters;
  // clang-format off
  switch (status) {
    case MULTILINK_DLE_ERROR:      ++counters.dle_errors;      break;
    case MULTILINK_LENGTH_ERROR:   ++counters.length_errors;   break;
    case MULTILINK_CHECKSUM_ERROR: ++counters.checksum_errors; break;
    case MULTILINK_STX_ERROR:      ++counters.stx_errors;      break;
    case MULTILINK_ETX_ERROR:      ++counters.etx_errors;      break;
    default:                                                   break;
  }
  // clang-format on
}

Signal CarriedSignal(ByteView bytes) {
  const auto* header = wire::View<SignalHeader>(bytes);
  // The signal's own length must fit into the packet. Bytes behind it are cut off, and a signal
  // that is too short or claims too much comes back empty.
  if (!header || header->SignalLength > bytes.size()) return {};
  return Signal::FromBytes(bytes.first(header->SignalLength));
}

void OnPacket(ByteView packet) {
  // A single byte is no packet but an error status, which only moves a counter.
  if (packet.size() == 1) return CountError(packet[0]);
  wire::Reader in{packet};
  const auto header = in.record<PacketHeader>();
  if ((header.control & PacketHeader::kControlMask) != PacketHeader::kSignalControl) return;
  if (header.destination != kAllShelves && header.destination != links.shelf_no) return;

  Signal signal = CarriedSignal(in.rest());
  if (!signal) return CountError(MULTILINK_LENGTH_ERROR);
  ++links.counters.signals_received;
  // A signal to all shelves would otherwise keep kAllShelves as its destination; from here on it
  // counts as one for this shelf.
  signal.header().DstShelfNo = links.shelf_no;
  // Read before the signal is moved away below.
  const ProcessId to = signal.header().DstProcessId;
  if (to == SIO_PROCESS_ID || to == SIO_IP_PROCESS_ID) return ForwardSignal(std::move(signal), to);
  QifClientForward(std::move(signal));
}

void RS485IoHandler(uint32_t) {
  std::array<uint8_t, kReadSize> buffer;
  const ssize_t size = bus.device.Read(buffer);
  if (size > 0) ReceiveBusPackets(ByteView{buffer}.first(size));
}

}  // namespace

// One read may hold several packets. Each starts with two length bytes, low byte first, which do
// not count themselves: 01 00 and a status byte is an error report. A packet whose length runs
// past the block is not handled.
void ReceiveBusPackets(ByteView block) {
  for (wire::Reader in{block}; !in.empty();) {
    const ByteView packet = in.bytes(in.le16());
    if (in.ok()) OnPacket(packet);
  }
}

void OpenBus() {
  bus.device = platform::Device::Open(MULTILINK_NODE, O_RDWR | O_NONBLOCK);
  if (!bus.device) {
    LogMessage(kLogError, "open_port: Unable to open /dev/multilink");
    return LogMessage(kLogError, "ERROR opening links->rs485_fd");
  }
  bus.readable = RegisterIOHandler(bus.device.descriptor(), EPOLLIN, RS485IoHandler, "RS485IoHandler");
}

void CloseBus() {
  // The handler is removed while the descriptor is still open.
  RemoveIOHandler(bus.readable);
  bus.device.Close();
}

// The last shelf hands the token back to the master.
void SetBusAddress() {
  const uint32_t next_shelf = links.last ? kMasterShelf : links.shelf_no + 1;
  // The own shelf is in the low byte and the next one in the byte above: shelf 2 with shelf 3
  // behind it gives 0x0302. A shelf on its own sets bit 31 and names no next one.
  uint32_t address = links.shelf_no | (links.solo() ? kSoloAddress : next_shelf << 8);
  bus.device.IoctlWith(CMD_USER_SET_SHELF_ADDRESS, address);
}

// The frame for the driver starts with a priority byte, which received packets do not have. The
// length behind it covers the packet header and the signal, so a signal of 40 bytes gives 43.
void RS485Write(const Signal& signal) {
  const SignalHeader& header = signal.header();
  const bool low = std::count(std::begin(kLowPriorityProcesses), std::end(kLowPriorityProcesses),
                              header.DstProcessId) != 0;
  wire::Writer frame;
  frame.u8(low ? MULTILINK_LOW_PRIORITY : MULTILINK_HIGH_PRIORITY).le16(sizeof(PacketHeader) + signal.size());
  frame.record(PacketHeader{header.DstShelfNo, links.shelf_no, PacketHeader::kSignalControl});
  frame.bytes(signal.bytes());
  // Counted before the write, so the counter includes frames that the device did not take in full.
  ++links.counters.frames_written;
  const int size = static_cast<int>(frame.size());
  // The frame goes out in one write. A short or failed one is logged and not repeated.
  if (const int written = static_cast<int>(bus.device.Write(frame.view())); written < size)
    LogMessage(kLogError, "RS485 write failed - tried to write %d, written %d !\n", size, written);
}

// A failed request gives nothing, which keeps it apart from a count of 0.
std::optional<uint32_t> ReadTokenCount() {
  uint32_t count = 0;
  if (bus.device.IoctlWith(CMD_USER_GET_TOKEN, count) < 0) return std::nullopt;
  return count;
}

void StartToken() { bus.device.Ioctl(CMD_USER_START_TOKEN); }

void StopToken() { bus.device.Ioctl(CMD_USER_STOP_TOKEN); }

}  // namespace shelves
