// The RFP devices of the line-card driver: records {length counting itself, code, data} both ways. What the
// RFP sends goes on its own link as MAC, management or line-control frames; the cards' ACDV indications are
// gathered into one frame for all.
#include <cerrno>
#include <cstring>

#include "lib/qsf/log.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/device/rfp_line_card.h"
#include "proto/link/line_rfp.h"
#include "qif/bif/links.h"
#include "qif/bif/rfp_load.h"

namespace bif {
namespace {

using namespace line_rfp;

// Cuts what an RFP device delivers into records and sorts them by code: samples go into the common
// ACDV frame, firmware-load answers to the load's state machine, other known codes to the RFP's
// own link. Commands take the opposite way, through power_cmd_signal_to_rfp and WriteRfpRecord.
// The device count, raised in OpenRfpDevice and lowered in CountDeviceClose, sets how many samples
// complete the ACDV frame.
constexpr size_t kReadSize = 512;
constexpr uint8_t kLongestRecord = 64;
constexpr size_t kLongestCommand = 30;  // payload octets, code included
constexpr uint8_t kLedOpened = 1;
constexpr unsigned kCards = 8;
constexpr size_t kPortsOfACard = 8;
constexpr uint8_t kNoSample = 0xFF;

uint8_t device_count = 0;
uint8_t acdv_fill = 0;
std::array<uint8_t, 1 + kCards * kPortsOfACard> acdv_aggregate;

void OnAcdv(ByteView record, unsigned rfp) {
  wire::Reader in{record.subspan(2)};
  const uint8_t slot = in.u8();
  const ByteView samples = in.bytes(kPortsOfACard);
  if (slot >= kCards) return LogMessage(kLogError, "BIF_ACDV_ind_code: slot number out of range %d", slot);
  if (!in.ok()) return;
  // Counts samples, eight for an indication: with device_count 20 the third indication brings 24
  // and sends the frame, on the link of the RFP that completed it.
  acdv_fill += kPortsOfACard;
  // Octet 0 holds the code, so slot 2 fills octets 17 to 24.
  std::memcpy(&acdv_aggregate[1 + slot * kPortsOfACard], samples.data(), kPortsOfACard);
  if (acdv_fill < device_count) return;
  acdv_aggregate[0] = kL2Samples;
  RfpLinkSend(MakeFrame(RFP_CONTROL, acdv_aggregate), rfp);
  ResetAcdv();
}

FrameType FrameOfCode(uint8_t code) {
  switch (code) {
    case 0:
    case 2:
    case 3:
    case 5:
    case 8: return RFP_MAC_DATA;
    case 9:
    case 10:
    case 15:
    case 17:
    case 33:
    case 61:
    case 212:
    case 215:
    case 217:
    case 218:
    case 219:
    case 221: return RFP_LLME_DATA;
    case 64:
    case 65:
    case 66:
    case 74:
    case 75:
    case 76:
    case 83: return RFP_CONTROL;
    // RFP_STARTUP stands for "no such code" here; the caller logs it and sends nothing.
    default: return RFP_STARTUP;  // none of these
  }
}

// A record without a code has nothing to say.
void BIF_ACDV_ind_code(ByteView record, unsigned rfp) {
  if (record.size() < 2) return;
  const uint8_t code = record[1];
  if (code == kL2Samples) return OnAcdv(record, rfp);
  if (code == RPN_IMAGE_UPDATE_cfm_code) return RfpLoadEvent(rfp, kAnswer, record.subspan(1));
  const FrameType type = FrameOfCode(code);
  if (type == RFP_STARTUP) return LogMessage(kLogError, "Unknown primitive received from RPN: %02x", code);
  // Drops the length octet and keeps the code, which leads the frame's payload.
  RfpLinkSend(MakeFrame(type, record.subspan(1)), rfp);
}

void ParserBifIoPkt(unsigned rfp) {
  std::array<uint8_t, kReadSize> buffer;
  const ssize_t got = Entry(rfp).device.Read(buffer);
  if (got > 0) ReceiveRfpRecords(ByteView{buffer}.first(got), rfp);
}

}  // namespace

void ReceiveRfpRecords(ByteView block, unsigned rfp) {
  ByteView rest = block;
  while (!rest.empty()) {
    const uint8_t length = rest[0];
    // A length of 0 would keep the loop on the same octet for good. Either bad length drops the
    // rest of the block, since the start of the next record is then unknown.
    if (length == 0 || length > kLongestRecord) return;
    // A record cut off by the end of the block is dropped; no part of it is kept for the next
    // read.
    if (length > rest.size()) return LogMessage(kLogError, "%s - corrupt msg from rpn=%d\n", __func__, rfp);
    BIF_ACDV_ind_code(rest.first(length), rfp);
    rest = rest.subspan(length);
  }
}

void ResetAcdv() {
  // A slot that sends nothing before the frame leaves reads as 0xFF.
  acdv_aggregate.fill(kNoSample);
  acdv_fill = 0;
}

void OpenRfpDevice(unsigned rfp, const std::string& path) {
  RfpLinkEntry& entry = Entry(rfp);
  ++device_count;
  if (entry.device)
    return LogMessage(kLogDebug, "rfp_io_handler already registered on %s rpn=%d\n", path.c_str(), rfp);
  entry.device = platform::Device::Open(path, O_RDWR | O_NONBLOCK);
  if (!entry.device) {
    return LogMessage(kLogError, "wrong fd=%d on rpn=%d dev_name=%s error: %s\n", -1, rfp, path.c_str(),
                      strerror(errno));
  }
  entry.device_handler = RegisterIOHandler(
      entry.device.descriptor(), EPOLLIN, [rfp](uint32_t) { ParserBifIoPkt(rfp); }, "rfp_io_handler");
  LogMessage(kLogDebug, "rfp_io_handler registered on %s rpn=%d\n", path.c_str(), rfp);
  power_cmd_signal_to_rfp(RPN_POWER_UP_req, rfp);
  power_cmd_signal_to_rfp(BIF_LED_CTRL_req, rfp, Octets<1>{kLedOpened});
}

void CloseRfpDevice(unsigned rfp) {
  RfpLinkEntry& entry = Entry(rfp);
  if (!entry.device) return;
  // The handler goes first, so that it does not watch a descriptor already closed.
  RemoveIOHandler(entry.device_handler);
  entry.device.Close();
}

void CountDeviceClose() {
  // The count is unsigned; without the test a surplus close would turn 0 into 255.
  if (device_count > 0) --device_count;
}

void WriteRfpRecord(ByteView record, unsigned rfp) {
  RfpLinkEntry& entry = Entry(rfp);
  if (!entry.device) {
    if (rfp != 0)
      LogMessage(kLogInfo, "ERROR : fd for rpn %d is not created, (maybe rpn is SW-turned off)\n", rfp);
    return;
  }
  const ssize_t written = entry.device.Write(record);
  if (written != static_cast<ssize_t>(record.size()))
    LogMessage(kLogError, "************NOT able to write to /dev/rfpX (%d/%d)*******\n",
               static_cast<int>(written), static_cast<int>(record.size()));
}

void power_cmd_signal_to_rfp(uint8_t code, unsigned rfp, ByteView data) {
  const size_t length = 1 + data.size();
  // At most 28 data octets pass: they make a length of 29 and a record of 30. Without data the
  // record is {2, code}.
  if (length >= kLongestCommand)
    return LogMessage(kLogError, "%s: Signal to RFP is to big (length= %d)", __func__,
                      static_cast<int>(length));
  WriteRfpRecord(wire::Writer{}.u8(length + 1).u8(code).bytes(data).view(), rfp);
}

}  // namespace bif
