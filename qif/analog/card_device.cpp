#include "qif/analog/card_device.h"

#include <cstring>

#include "lib/platform/device.h"
#include "lib/qsf/io.h"
#include "lib/wire/reader.h"
#include "proto/signal/app_cc_analog.h"
#include "proto/signal/scm.h"
#include "proto/signal/trace.h"
#include "qif/common/client.h"

namespace qif_analog {
namespace {

// A driver record, both ways: its length counting itself, the card's line, the code, then the data.
constexpr size_t kRecordHead = 3;
constexpr size_t kMaxRecord = 255;
constexpr size_t kReadSize = 2048;
constexpr size_t kLongestEvent = 199;  // the driver's events are shorter
constexpr uint8_t kLineMask = 0x0f;
constexpr uint8_t kLinesPerGroup = 4;
constexpr uint8_t kSixteenLines = 1;  // any other kind has eight

// Codes of the records written to the driver.
constexpr uint8_t kRecordOffHook = 0x33;
constexpr uint8_t kRecordChannelConfig = 0x37;
constexpr uint8_t kRecordGroup = 0x39;
enum GroupStep : uint8_t { kGroupSelect = 0, kGroupMode = 1 };
enum GroupMode : uint8_t { kModeReset = 0, kModeStart = 1, kModeTwo = 2 };

// Codes of the driver's events.
constexpr uint8_t kLastLineEvent = 4;
constexpr uint8_t kEventDebugText = 5;
constexpr uint8_t kEventDriver = 6;
constexpr uint8_t kEventLineStatus = 7;
constexpr SubEvent kDebugTextSubEvent = AnalogDebugTextInd::kSubEvent;

// The line commands of the analog line application that the driver knows.
constexpr SubEvent kFirstLineCommand = 4;
constexpr SubEvent kLastLineCommand = 12;
constexpr SubEvent kUnusedLineCommand = 11;

// The record code of each line command of the analog line application, by subevent; 0 for none.
constexpr uint8_t kLineCommandCodes[] = {0, 0, 0, 0, 0x36, 0x33, 0x34, 0x35, 0x37, 0x38, 0x39, 0, 0x3B};
constexpr SubEvent kLastBareCommand = 5;  // those before it carry no data either

struct Card {
  platform::Device device;
  IoHandler readable;
  uint8_t lines = 8;
} card;

void WriteRecord(uint8_t line, uint8_t code, ByteView data) {
  if (!card.device) return LogMessage(kLogError, "fd is not created");
  if (kRecordHead + data.size() > kMaxRecord)
    return LogMessage(kLogError, "Record of %zu bytes too long for the driver", kRecordHead + data.size());
  Bytes record{static_cast<uint8_t>(kRecordHead + data.size()), line, code};
  record.insert(record.end(), data.begin(), data.end());
  const ssize_t written = card.device.Write(record);
  if (written != static_cast<ssize_t>(record.size()))
    LogMessage(kLogDebug, "************NOT able to write to fd (%d/%d)*******", static_cast<int>(written),
               static_cast<int>(record.size()));
}

void ForEachGroup(const std::function<void(uint8_t first_line)>& command) {
  for (uint8_t line = 0; line < card.lines; line += kLinesPerGroup) command(line);
}

void GroupCommand(uint8_t line, GroupStep step, uint8_t value) {
  const uint8_t data[] = {step, value};
  WriteRecord(line, kRecordGroup, data);
}

void StartLineGroups() {
  ForEachGroup([](uint8_t line) {
    GroupCommand(line, kGroupSelect, 0);
    GroupCommand(line, kGroupMode, kModeStart);
  });
}

void SendEvent(ProcessId to, Event event, SubEvent sub_event, uint8_t line, ByteView data) {
  auto signal = NewSignal<AnalogLineSignal>(data);
  signal->header.DstShelfNo = kMasterShelf;
  if (to == SCM_PROCESS_ID) signal->header.OrgSrcProcessId = QAP_IF_ADDANALOG_PROCESS_ID;
  signal->port = MakeAnalogPortKey(GetMyShelfNo(), QifCardNo(), line);
  QifClientSend(std::move(signal), to, event, sub_event);
}

void OnDriverRecord(ByteView record) {
  if (record.size() < kRecordHead) return;
  const uint8_t line = record[1];
  const uint8_t code = record[2];
  const ByteView data = record.subspan(kRecordHead);
  if (code >= 1 && code <= kLastLineEvent)
    return SendEvent(APP_CC_ANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, code, line, data);
  switch (code) {
    case kEventDebugText:
      return SendEvent(TRACE_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, kDebugTextSubEvent, line, data);
    case kEventDriver:
      return SendEvent(SCM_PROCESS_ID, QIF_ANALOG_PRIMITIVE, ANALOG_DRIVER_EVENT_ind, line, data);
    case kEventLineStatus:
      return SendEvent(APP_CC_ANALOG_PROCESS_ID, APP_CC_ANALOG_PRIMITIVE, CC_HOOK_STATE_CFM, line, data);
    default: return;
  }
}

void LogIncomplete(ssize_t length) {
  LogMessage(kLogError, "Received incomplete message from ab driver len=%d", static_cast<int>(length));
}

void analog_io_handler(uint32_t /*events*/) {
  Bytes block(kReadSize);
  const ssize_t length = card.device.Read(block);
  if (length < 0) return LogIncomplete(length);
  ReceiveDriverRecords(ByteView{block}.first(length));
}

void CloseCardDevice() {
  card.readable = IoHandler{};
  card.device.Close();
}

void OnScmPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case CARD_SETUP_req: return SetUpCard(signal);
    case AB_CHANNEL_CONFIG_req: return send_to_driver(signal);
    default: return LogMessage(kLogDebug, "SCM_PRIMITIVE - unknown subevent=%d ", signal.sub_event());
  }
}

void OnLineCommand(const Signal& signal) {
  const SubEvent sub_event = signal.sub_event();
  if (sub_event < kFirstLineCommand || sub_event > kLastLineCommand || sub_event == kUnusedLineCommand)
    return LogMessage(kLogDebug, "ReceivedQSFData - unknown subevent=%d ", sub_event);
  send_to_driver(signal);
}

}  // namespace

bool HandleQsfSignal(const Signal& signal) {
  switch (signal.event()) {
    case SCM_PRIMITIVE: OnScmPrimitive(signal); return true;
    case APP_CC_ANALOG_PRIMITIVE: OnLineCommand(signal); return true;
    default: return false;
  }
}

void ReceiveDriverRecords(ByteView block) {
  if (block.size() < kRecordHead || block.size() > kLongestEvent) return LogIncomplete(std::ssize(block));
  ByteView rest = block;
  while (!rest.empty()) {
    const size_t record_length = rest[0];
    if (record_length == 0 || record_length > rest.size()) return;  // nothing whole follows
    OnDriverRecord(rest.first(record_length));
    rest = rest.subspan(record_length);
  }
}

void SetUpCard(const Signal& setup) {
  const auto* request = setup.As<AnalogCardSetupReq>();
  if (!request) return;
  QifSetCardNo(request->card);
  card.lines = request->variant == kSixteenLines ? 16 : 8;
  const std::string path{wire::TextUpToNul(setup.Tail<AnalogCardSetupReq>())};
  // The node stays open across a lost link, and every new link brings a new set-up.
  CloseCardDevice();
  card.device = platform::Device::Open(path, O_RDWR | O_ASYNC);
  if (!card.device) {
    LogMessage(kLogError, "%s: Couldn't open dev_name %s; %s", "qif_analog", path.c_str(), strerror(errno));
  } else {
    card.readable =
        RegisterIOHandler(card.device.descriptor(), EPOLLIN, analog_io_handler, "analog_io_handler");
  }
  StartLineGroups();
  if (request->close == 0) return;
  for (uint8_t line = 0; line < card.lines; ++line) WriteRecord(line, kRecordOffHook, {});
  ForEachGroup([](uint8_t line) { GroupCommand(line, kGroupMode, kModeTwo); });
}

void send_to_driver(const Signal& signal) {
  if (const auto* command = signal.As<AnalogLineSignal>();
      command && signal.event() == APP_CC_ANALOG_PRIMITIVE) {
    const SubEvent sub_event = signal.sub_event();
    const uint8_t code = sub_event < std::size(kLineCommandCodes) ? kLineCommandCodes[sub_event] : 0;
    if (code == 0)
      return LogMessage(kLogDebug, "APP_CC_ANALOG_PRIMITIVEunknown subevent in %s", "send_to_driver");
    const bool carries_data = sub_event > kLastBareCommand;
    return WriteRecord(command->port & kLineMask, code,
                       carries_data ? signal.Tail<AnalogLineSignal>() : ByteView{});
  }
  const auto* config = signal.As<AbChannelConfigReq>();
  if (signal.event() != SCM_PRIMITIVE || signal.sub_event() != AB_CHANNEL_CONFIG_req || !config)
    return LogMessage(kLogDebug, "SCM_PRIMITIVE unknown subevent in %s", "send_to_driver");
  WriteRecord(config->line.channel & kLineMask, kRecordChannelConfig,
              signal.bytes().subspan(offsetof(AbChannelConfigReq, settings)));
}

void ResetLineGroups() {
  ForEachGroup([](uint8_t line) {
    GroupCommand(line, kGroupSelect, 0);
    GroupCommand(line, kGroupMode, kModeReset);
  });
}

void ReleaseCardDevice() {
  if (!card.device) return;
  ResetLineGroups();
  CloseCardDevice();
}

}  // namespace qif_analog
