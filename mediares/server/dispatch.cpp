// Which handler takes which of the server's messages.
#include "mediares/card/engineering.h"
#include "mediares/server/requests.h"

namespace mediares {
namespace {

using namespace mr_link;

void OnEngDataReq(ByteView body) {
  const auto request = Receive(media_resource__eng_data_req__unpack, body, "MEDIA_RESOURCE_ENG_DATA_REQ");
  if (!request) return;
  MediaResource__EngDataCfm cfm = MEDIA_RESOURCE__ENG_DATA_CFM__INIT;
  cfm.has_context = request->has_context;
  cfm.context = request->context;
  PB_SET(cfm, status, request->has_action ? 0 : 1);
  if (!request->has_action) return SendQgapMsgPB(kEngDataCfm, cfm.base);
  if (pb::NumberOf(request->action) != MEDIA_RESOURCE__ENG_DATA_REQ__ENG_DATA_ACTION__ENG_CLEANUP) {
    return CollectEngineeringData([cfm, sender = LateSender{}] { sender.Send(kEngDataCfm, cfm.base); });
  }
  RemoveEngineeringData();
  SendQgapMsgPB(kEngDataCfm, cfm.base);
}

enum Needs { kNothing, kEngine };

struct Request {
  Code code;
  void (*handle)(ByteView body);
  Needs needs;
};

// clang-format off
constexpr Request kRequests[] = {
    {kStartupAck,     OnStartupAck,        kNothing},
    {kShutdown,       OnShutdown,          kNothing},
    {kServerList,     OnServerList,        kNothing},
    {kSetTime,        OnSetTime,           kNothing},
    {kMohLoadReq,     OnMohLoadReq,        kNothing},
    {kPcapTraceReq,   HandlePcapTraceReq,  kNothing},
    {kEngDataReq,     OnEngDataReq,        kNothing},
    {kAllocateReq,    OnAllocateReq,       kEngine},
    {kFreeReq,        OnFreeReq,           kEngine},
    {kSessionNewReq,  HandleSessionNewReq, kEngine},
    {kConfigReq,      HandleConfigReq,     kEngine},
    {kCompleteReq,    OnCompleteReq,       kEngine},
    {kSessionFreeReq, OnSessionFreeReq,    kEngine},
    {kDtmfReq,        OnDtmfReq,           kEngine},
    {kSuotaConfigReq, OnSuotaConfigReq,    kEngine},
    {kStatReq,        OnStatReq,           kEngine},
    {kStatResetReq,   OnStatResetReq,      kEngine},
};
// clang-format on

}  // namespace

void QgapMsgHandler(const Frame& frame) {
  const auto is = [&](Code code) { return frame.type == code || frame.type == kProtobufType + code; };
  if (is(kCardUpdateFirmwareReq)) return HandleCardUpdateFirmwareReq(frame);
  if (is(kCardUpdateRes)) return HandleCardUpdateRes(frame);
  for (const Request& request : kRequests) {
    if (frame.type != kProtobufType + request.code) continue;
    if (request.needs == kNothing || IsConnectionActive()) return request.handle(frame.body);
    return LogMr(kLogError, "Message type 0x%08x came before the StartupAck", frame.type);
  }
  LogMr(kLogError, "Unknown message type 0x%08x received from QGAP [0] host:%s", frame.type,
        ServerHost().c_str());
}

}  // namespace mediares
