// What an application asks of a handset's status channel, and the alarm test's result.
#include "server/apps/messaging/status.h"

#include <algorithm>
#include <string>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/release.h"
#include "server/core/statistics.h"

namespace app_ss {
namespace {

using enum SsState;

constexpr uint8_t kRetryConfig = 0x29;
constexpr uint8_t kHeartBeatConfig = 0x2B;
constexpr uint8_t kHeartBeatRes = 0x2E;
constexpr uint8_t kAlarmTest = 0x36;
constexpr uint8_t kAlarmTestNotStarted = 1;
constexpr size_t kRetryConfigOctets = 8;
constexpr size_t kMaxRetryText = 180;
constexpr size_t kAlarmResultOctets = 18;
constexpr size_t kResultAt = 4;  // 0x7F, length, code, type

struct ConfigRequest {
  EmdSubEvent code;
  uint8_t status_type;
  const char* name;
};

// clang-format off
constexpr ConfigRequest kConfigRequests[] = {
    {PP_RETRY_CONFIG_req,     kRetryConfig,     "PPRetryConfigReq"},
    {PP_HEARTBEAT_CONFIG_req, kHeartBeatConfig, "PpHeartBeatConfigReq"},
    {PP_HEARTBEAT_res,        kHeartBeatRes,    "PpHeartBeatRes"},
    {PPAlarmTestReq,          kAlarmTest,       "PPAlarmTestReq"},
};
// clang-format on

bool Allowed(EmdSubEvent code, SsState state) {
  if (state <= OutgPending) return true;
  return (code == PP_HEARTBEAT_CONFIG_req || code == PP_HEARTBEAT_res) && state >= PhoneBook;
}

std::string BusyName(EmdSubEvent code, int state) {
  switch (code) {
    case PP_RETRY_CONFIG_req: return Format("PPRetryConfigReq, but PP is busy (state %d)", state);
    case PP_HEARTBEAT_CONFIG_req: return Format("PpHeartBeatConfigReq, but PP is busy (state %d)", state);
    default: return Format("PPHeartBeatRes, but PP is busy (state %d)", state);
  }
}

// A retry configuration's text goes counted behind its eight octets.
Bytes ElementData(EmdSubEvent code, ByteView fields) {
  if (code != PP_RETRY_CONFIG_req || fields.size() <= kRetryConfigOctets) return wire::ToBytes(fields);
  wire::Reader in{fields};
  const ByteView config = in.bytes(kRetryConfigOctets);
  const std::string_view text = in.text().substr(0, kMaxRetryText);
  wire::Writer data;
  data.bytes(config).u8(static_cast<uint8_t>(text.size())).chars(text);
  return wire::ToBytes(data.view());
}

}  // namespace

void PpConfigReq(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  const EmdSubEvent code = request.message.sub_event;
  const auto* row = std::find_if(std::begin(kConfigRequests), std::end(kConfigRequests),
                                 [&](const ConfigRequest& r) { return r.code == code; });
  if (!Allowed(code, instance.state)) {
    if (code == PPAlarmTestReq) {
      SendPpAlarmTestCfm(instance.line_local_no, {}, kAlarmTestNotStarted);
      return;
    }
    request.name = BusyName(code, static_cast<int>(instance.state));
    AddCallReleaseToStatistics(instance.ppid, CallType::kMessagingRefused);
    ReleaseToOwner(instance, kSsBusyReason);
    return;
  }
  if (instance.state == Null) {
    SendSsSetupPrim(instance.pmid, 0);
    StartSsTimer(instance, kMsgTimer, kMsgTime);
    instance.state = IncPending;
  } else if ((instance.state == IncPending || instance.state == OutgSsPresent) && code != PP_HEARTBEAT_res) {
    StartSsTimer(instance, kMsgTimer, kMsgTime);
  }
  SendPpStatusFacility(instance, row->status_type, ElementData(code, request.fields));
  if (code == PPAlarmTestReq) instance.emd_request = PPAlarmTestReq;
  request.name = row->name;
}

void SendPpAlarmTestCfm(std::string_view local_no, ByteView element, uint8_t status) {
  wire::Writer data;
  if (local_no.size() + 1 < 2) {
    data.u8(0);
  } else {
    data.text(local_no);
  }
  data.u8(status);
  if (!element.empty()) {
    const size_t length = element.size() > 1 && element[1] >= 2 ? element[1] - 2u : 0;
    const ByteView result = element.subspan(std::min(element.size(), kResultAt));
    data.bytes(result.first(std::min(result.size(), length)));
  } else {
    for (size_t i = 0; i < kAlarmResultOctets; ++i) data.u8(0xFF);
  }
  SendEmdIndication(EMD_FROM_APP_SS, MsfEvent, PPAlarmTestCfm, data.view());
}

}  // namespace app_ss
