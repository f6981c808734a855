// qif_bif: joins each RFP port of the shelf's RFP line cards to the server's line-RFP link server, one TCP
// link for each RFP. An RFP is named by its number within the shelf, (card - 1) * 8 + port.
#pragma once

#include <array>
#include <string>

#include "lib/platform/device.h"
#include "lib/qsf/frame.h"
#include "lib/qsf/io.h"
#include "lib/qsf/signal.h"
#include "lib/qsf/stream.h"
#include "lib/qsf/timer.h"
#include "lib/wire/bytes.h"

namespace bif {

inline constexpr unsigned kRfps = 64;
inline constexpr uint8_t kReconnectTimer = 2;

struct RfpLinkEntry {
  Stream link;
  platform::Device device;
  IoHandler device_handler;  // after the device, which it watches
  uint16_t rfp = 0;
  uint32_t serial = 0;
  Timer reconnect;
};

RfpLinkEntry& Entry(unsigned rfp);
void SetServerHost(std::string host);

// Links
void RfpLinkInit(unsigned rfp);
void RfpLinkConnect(unsigned rfp);
void RfpLinkClose(unsigned rfp);
void RfpLinkSend(ByteView frame, unsigned rfp);
// A frame from the server on the RFP's link.
void RfpLinkReceive(unsigned rfp, const Frame& frame);

// Devices and their records
void OpenRfpDevice(unsigned rfp, const std::string& path);
void CloseRfpDevice(unsigned rfp);
void CountDeviceClose();
void WriteRfpRecord(ByteView record, unsigned rfp);
// One read of the RFP's device: whole records, as many as fit.
void ReceiveRfpRecords(ByteView block, unsigned rfp);
void power_cmd_signal_to_rfp(uint8_t code, unsigned rfp, ByteView payload = {});
void ResetAcdv();

void BifTcpSignalHandler(Signal signal);

}  // namespace bif
