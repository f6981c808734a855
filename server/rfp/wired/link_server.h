// The line-RFP link server, BIF_PROCESS_ID: one TCP link for each RFP port of the shelf, which the line
// card's interface process opens. Its files share this record of the links.
#pragma once

#include <array>

#include "lib/qsf/qsf.h"
#include "lib/qsf/stream.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/link/line_rfp.h"
#include "proto/signal/rfp_process.h"

namespace wired {

enum LinkState : uint32_t {
  kNeverConnected = 0,
  kStartupAccepted = 3,  // waiting for RFP_LINK_READY
  kLinkClosed = 5,
  kLinkRunning = 7,
};

enum SyncState : uint8_t {
  kSyncNone = 0,
  kNotSynchronised = 4,
  kSyncedToPrimary = 5,
  kSyncedToSecondary = 6,
};

enum UpFlag : uint8_t {
  kRfpNotUp = 0,
  kRfpReportedUp = 1,  // its RFP_CONTROL 64 was passed on
  kRfpSecondHalfUp = 2,
};

// The power-on timer's id; the link index is the first octet of its Address.
inline constexpr SubEvent kPowerOnTimer = 2;

struct LineRfpLink {
  uint16_t index = 0;  // the port of the shelf: (card slot - 1) * 8 + port
  uint8_t rpn = 0;
  uint32_t serial = 0;  // what its RFP_STARTUP must carry
  LinkState state = kNeverConnected;
  FixedText<8> hardware{};
  FixedText<8> software{};
  uint16_t fixed_word = 0;
  SyncState sync = kSyncNone;
  uint8_t sync_rpn = 0;
  uint8_t sync_rssi = 0;
  UpFlag up = kRfpNotUp;
  uint8_t update_progress = 0;  // the highest percentage passed on since the last RFP_UPDATE
  bool data_errors = false;
  bool disabled = false;

  uint32_t connection = 0;  // the id of its stream's callbacks; 0 without one
  Stream stream;
  Timer power_on;

  bool running() const { return state == kLinkRunning && stream.is_open(); }
};

struct LinkServer {
  std::array<LineRfpLink, kRfpPortsPerShelf> links;
  uint32_t system_identity = 0;
  uint16_t rf_flags = 0;
  bool notice_2g4_sent = false;
  bool identity_requested = false;
};
LinkServer& Server();

RfpNo LineRfpLinkToRfpNo(uint16_t index);
LineRfpLink* LinkOf(RfpNo rfp);  // by the low six bits, as the signals name the port

// False when the frame did not go out; a failure closes the link.
bool LineRfpSendFrame(LineRfpLink& link, line_rfp::FrameType type, ByteView body);
bool SendLlme(LineRfpLink& link, line_rfp::LlmeType type, ByteView data);
bool SendControl(LineRfpLink& link, line_rfp::ControlCode code);
bool SendIdentity(LineRfpLink& link);

// A link whose RFP was up reports it down first.
void CloseLineRfpLink(LineRfpLink& link);

// To the RFP process of the master shelf.
void SendBifToRfpProcess(LineRfpLink& link, SubEvent sub_event, uint16_t value);
template <SignalLayout T>
void SendToMaster(SignalOf<T>&& signal, ProcessId to = RFP_MANAGE_PROCESS_ID) {
  signal.header().DstShelfNo = kMasterShelf;
  SendSignal(std::move(signal), to);
}

void RequestLineRfpIndication(uint16_t index, line_rfp::Indication value);

// Frames of a running link.
void LineRfpActiveFrame(LineRfpLink& link, const Frame& frame);

// Signals from the rest of the server.
void OnMacPrimitive(const Signal& signal);
void OnLlmePrimitive(const Signal& signal);
void OnBifPrimitive(const Signal& signal);
void OnDevicePath(const Signal& signal);
void bif_rfp_management(const Signal& signal);

}  // namespace wired
