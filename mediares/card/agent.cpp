#include "mediares/card/agent.h"

#include <termios.h>

#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"
#include "mediares/server/connection.h"

namespace mediares {
namespace {

using namespace mrc;

constexpr char kSerialPort[] = "/dev/ttyS1";
constexpr char kManagementDevice[] = "/dev/media_ctl";
constexpr char kMacPath[] = "/factory/sysinfo/mac0";

constexpr auto kStartupRetry = 5s;
constexpr auto kInterByteTime = 2s;
constexpr auto kHeartBeatInterval = 10s;

// Every so many start-up requests go in the raw form, in case the main board knows no other.
constexpr int kRawRequestEvery = 4;

struct Agent {
  Transport serial{"MrcMsgFromUartHandler", kInterByteTime, ParserMsgFromHard};
  Transport management{"MrcMsgHandler", kInterByteTime, ParserMsgFromHard};
  uint8_t attempts = 0;  // back to 0 once the main board has answered with a protocol buffer
  bool dsp_loaded = false;
  Timer startup_timer;
  Timer heartbeat_timer;

  bool speaks_raw() const { return attempts != 0; }
} agent;

struct LedFrame {
  LedOperation operation;
  uint8_t led;
  uint8_t colour;
  bool blink;
};

// clang-format off
constexpr LedFrame kLedFrames[] = {
    {kLedNoServer,         0, 2, false},
    {kLedServing,          0, 1, false},
    {kLedCallsActive,      1, 1, true},
    {kLedAllChannelsTaken, 2, 2, false},
    {kLedNoCalls,          1, 1, false},
    {kLedChannelsFree,     2, 1, false},
    {kLedUpdating,         0, 0, false},
    {kLedUpdating,         1, 0, false},
    {kLedUpdating,         2, 0, false},
    {kLedUpdating,         3, 2, true},
};
// clang-format on

void VXR5400SendMrcLedCtrl(const RawLedControl& control) {
  if (!agent.management.is_open()) return LogMessage(kLogDebug, "%s - mrc_fd == -1", __func__);
  agent.management.SendMsgToHard(MRC_LED_CONTROL, wire::BytesOf(control));
}

// The settings belong to the port, and stay while anyone has it open.
void SetUpSerialPort() {
  const Fd port{open(kSerialPort, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)};
  termios settings{};
  if (tcgetattr(port.get(), &settings) != 0) return;
  cfmakeraw(&settings);
  cfsetspeed(&settings, B115200);
  settings.c_cflag = (settings.c_cflag | CLOCAL | CREAD) & ~(CSTOPB | CRTSCTS);
  settings.c_iflag &= ~(IXOFF | IXANY);
  tcsetattr(port.get(), TCSANOW, &settings);
}

void OpenMrcTransports() {
  if (!agent.management.is_open())
    agent.management.Open(platform::Device::Open(kManagementDevice, O_RDWR | O_NONBLOCK));
  if (agent.serial.is_open()) return;
  agent.serial.Open(platform::Device::Open(kSerialPort, O_RDWR | O_NOCTTY | O_NONBLOCK));
  SetUpSerialPort();
}

void GetHWaddr() {
  OpenMrcTransports();
  const RawStartupReq mac = ReadMacAddress();
  if (++agent.attempts % kRawRequestEvery == 0) {
    agent.serial.SendMsgToHard(MRC_STARTUP_REQ, wire::BytesOf(mac));
  } else {
    pb::Arena arena;
    auto& request = arena.New(mrc_msg__startup_req__init);
    request.mac = arena.Text(mac.view());
    agent.serial.SendMrcMsgPB(MRC_STARTUP_REQ, request.base);
  }
  agent.startup_timer = NewTimeout(GetHWaddr, kStartupRetry);
}

void SendHeartBeatInd(HeartBeat state) {
  if (agent.speaks_raw())
    return agent.serial.SendMsgToHard(MRC_HEARTBEAT_IND, wire::BytesOf(RawHeartBeat{state}));
  MrcMsg__HeartBeatInd ind = MRC_MSG__HEART_BEAT_IND__INIT;
  PB_SET(ind, state, state);
  agent.serial.SendMrcMsgPB(MRC_HEARTBEAT_IND, ind.base);
}

void Beat(HeartBeat state) {
  SendHeartBeatInd(state);
  agent.heartbeat_timer = NewTimeout([] { Beat(kAlive); }, kHeartBeatInterval);
}

void OnAdmitted(const std::string& server, uint32_t serial) {
  if (!IsTimerRunning(agent.startup_timer)) return;  // the answer to an earlier request has come already
  DeleteTimer(agent.startup_timer);
  ConnectToQgap(server, serial);
  Beat(kAdmitted);
}

void DoMrcStartupCfm(const RawStartupCfm& cfm) {
  SendMrcNetworkInd(agent.speaks_raw());
  LogMessage(kLogDebug, "%s - Status: %u YourKey: 0x%08x Media Server Addr: %s", __func__, cfm.status.value(),
             cfm.yourkey.value(), cfm.server.str().c_str());
  if (cfm.status == 0) OnAdmitted(cfm.server.str(), cfm.yourkey);
}

void DoMrcStartupCfmPB(ByteView body) {
  agent.attempts = 0;
  SendMrcNetworkInd(agent.speaks_raw());
  const auto cfm = pb::Unpack(mrc_msg__startup_cfm__unpack, body);
  if (!cfm) return LogMessage(kLogCritical, "Qif Mr failed to unpack MRC_STARTUP_CFM message");
  if (!cfm->has_yourkey || (!cfm->server && !cfm->server6))
    return LogMessage(kLogError, "%s - Mandatory parameter is missing in MRC_STARTUP_CFM", __func__);
  LogMessage(kLogDebug, "%s - Status: %u YourKey: 0x%08x Server: %s Server6: %s", __func__, cfm->status,
             cfm->yourkey, cfm->server ? cfm->server : " ", cfm->server6 ? cfm->server6 : " ");
  const std::string_view server = pb::TextOf(cfm->server);
  if (cfm->status == 0)
    OnAdmitted(std::string{server.empty() ? pb::TextOf(cfm->server6) : server}, cfm->yourkey);
}

void DoMrcIfConfigReq(const RawIfConfigReq& request) { AnswerIfConfig(request.view(), true); }

void DoMrcIfConfigReqPB(const MrcMsg__IfConfigReq& request) {
  if (request.ifdev) AnswerIfConfig(request.ifdev, false);
}

}  // namespace

RawStartupReq ReadMacAddress() {
  RawStartupReq mac{};
  const std::optional<std::string> file = ReadFile(kMacPath);
  const std::string line = file ? file->substr(0, file->find('\n')) : "";
  const size_t colon = line.find(':');
  if (!file) {
    LogMessage(kLogError, "%s - %s not exist!!", "GetHWaddr", kMacPath);
  } else if (file->empty()) {
    LogMessage(kLogError, "%s - Reading %s fail!!", "GetHWaddr", kMacPath);
  } else if (colon == std::string::npos || colon < 2) {
    LogMessage(kLogError, "%s - Invalid mac notation %s", "GetHWaddr", line.c_str());
  } else {
    mac = line.substr(colon - 2);
    LogMessage(kLogDebug, "%s - \naddr_str:%s (mac:%s)", "GetHWaddr", line.c_str(), mac.str().c_str());
  }
  return mac;
}

void ParserMsgFromHard(uint32_t type, ByteView body) {
  // clang-format off
  switch (type) {
    case MRC_STARTUP_CFM:                       return HandleRaw(type, body, DoMrcStartupCfm);
    case MRC_NETWORK_SET_REQ:                   return HandleRaw(type, body, DoMrcNetworkSetReq);
    case MRC_IFCONFIG_REQ:                      return HandleRaw(type, body, DoMrcIfConfigReq);
    case kProtobufType + MRC_STARTUP_CFM:       return DoMrcStartupCfmPB(body);
    case kProtobufType + MRC_NETWORK_SET_REQ:   return HandlePacked(body, mrc_msg__network_set_req__unpack,
                                                                    DoMrcNetworkSetReqPB, "DoMrcNetworkSetReqPB");
    case kProtobufType + MRC_IFCONFIG_REQ:      return HandlePacked(body, mrc_msg__if_config_req__unpack,
                                                                    DoMrcIfConfigReqPB, "DoMrcIfConfigReqPB");
    case kProtobufType + MRC_REMOTE_ACCESS_REQ: return HandlePacked(body, mrc_msg__remote_access_req__unpack,
                                                                    DoMrcRemoteAccessReqPB, "DoMrcRemoteAccessReqPB");
    default:                                    return LogUnknownType(type);
  }
  // clang-format on
}

Transport& serial_line() { return agent.serial; }

// The DSPs are loaded before the loop can take the main board's answer.
void MrStart() {
  GetHWaddr();
  QSFCPUIntensiveProcess();
  if (!std::exchange(agent.dsp_loaded, true)) SpawnCmd("dspctl", {"load"}, Wait::kYes);
}

void CloseMrcTransports() {
  if (agent.serial.is_open()) SendHeartBeatInd(kClosing);
  agent.management.Close();
  agent.serial.Close();
  DeleteTimer(agent.heartbeat_timer);
}

void StopStartupRequests() { DeleteTimer(agent.startup_timer); }

void SetLedOperation(LedOperation operation) {
  LogMessage(kLogDebug, "parameter to SetLedOperation: %d.", operation);
  for (const LedFrame& frame : kLedFrames) {
    if (frame.operation == operation) VXR5400SendMrcLedCtrl({frame.led, frame.colour, frame.blink});
  }
}

}  // namespace mediares
