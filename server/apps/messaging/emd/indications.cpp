// The indications of a text dialogue to the applications.
#include "server/apps/messaging/emd/indications.h"

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "server/admin/admin.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

constexpr size_t kMaxFunction = 4;
constexpr size_t kMessageOctets = 6;
constexpr size_t kMaxDestination = 63;
constexpr uint8_t kFromAHandset = 0xFF;
constexpr uint8_t kHandsetMessageSetup = 0x01;

// A message from one handset to another goes to the other as if an application had sent it.
void SendHandsetToHandset(const SsInstance& instance, ByteView message, std::string_view destination,
                          std::string_view text, std::string_view call_back) {
  wire::Writer data;
  data.u8(kHandsetMessageSetup).u8(message[0]).u8(message[1]).u8(0).bytes(message.subspan(2, 4));
  data.text(destination).text(text).text(call_back.empty() ? instance.line_local_no : call_back);
  Signal setup = NewEmdSignal(MsfEvent, MSF_SETUP_req, data.view());
  setup.header().OrgSrcProcessId = kFromAHandset;
  SendSignal(std::move(setup), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
}

}  // namespace

void SendToApplication(const SsInstance& instance, uint8_t process, EmdSubEvent code, ByteView payload) {
  Signal message = NewEmdSignal(MsfEvent, code, payload);
  CopySsRouting(message, instance, process);
  SendSignal(std::move(message), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
}

void SendMsfSetupInd(SsInstance& instance) {
  wire::Writer data;
  data.text(instance.line_local_no);
  for (size_t i = 0; i < kMaxFunction && instance.function[i] != 0; ++i) data.u8(instance.function[i]);
  data.u8(0);
  SendToApplication(instance, 0, MSF_SETUP_ind, data.view());
  AddTextCallToStatistics(instance.ppid, CallDirection::kOutgoing);
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kSetupInd);
}

void PassOnSetup(SsInstance& instance) {
  SendMsfSetupInd(instance);
  StartSsTimer(instance, kMsgTimer, kMsgTime);
  instance.state = SsState::OutgPending;
}

void SendOutgMsfSetupInd(ByteView element, SsInstance& instance) {
  // 0x7F, the length, the code, six message octets, then three counted texts.
  wire::Reader in{element};
  in.skip(3);
  const ByteView message = in.bytes(kMessageOctets);
  const auto counted = [&in] {
    const ByteView text = in.bytes(in.u8());
    return std::string_view{reinterpret_cast<const char*>(text.data()), text.size()};
  };
  const std::string_view destination = counted();
  const std::string_view text = counted();
  const std::string_view call_back = counted();
  if (message.size() < kMessageOctets) return;
  if (GetMsfBetweenPp() && db_get_PPID_by_LocalNo(destination.substr(0, kMaxDestination)) != kNoPpid) {
    SendHandsetToHandset(instance, message, destination, text, call_back);
  }
  if (IsMsfTraceEnabled()) {
    TracePrint(5, "p", instance.ppid, "OutgMSFsetupInd from %s to %s, text: '%s' \n",
               instance.line_local_no.c_str(), std::string{destination}.c_str(), std::string{text}.c_str());
  }
  wire::Writer data;
  data.bytes(message).text(instance.line_local_no).text(destination).text(text).text(call_back);
  SendToApplication(instance, 0, MSF_OUTG_MESSAGE_ind, data.view());
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kOutgoingMessageInd);
}

void SendMsfConnectCfm(SsInstance& instance) {
  SendToApplication(instance, instance.owner.process, MSF_CONNECT_cfm,
                    wire::Writer{}.text(instance.line_local_no).view());
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kConnectCfm);
}

}  // namespace app_ss
