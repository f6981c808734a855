// The service's process: sorts what the server and the interface processes send it.
#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/signal/multi_link.h"

namespace emdd {
namespace {

constexpr auto kPositionRetry = 1s;

Timer position_timer;

// The server may not be up yet, and does not know its shelf at first.
void AskForPosition() {
  SendSignal(NewSignal(), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_req);
  position_timer = NewTimeout(AskForPosition, kPositionRetry);
}

void OnPosition(const Signal& signal) {
  const auto* cfm = signal.As<LinkPosition>();
  if (!cfm || cfm->shelf == kUnknownShelf) return;
  SetMyShelfNo(cfm->shelf);
  DeleteTimer(position_timer);
}

void ServePassedOn(const EmdMessage& request) {
  if (request.event == AdminOptionsEvent && request.sub_event == REMOTE_ACCESS_REQ)
    return AccessShelfCpu(request, true);
  ServePassedOnFirmwareRequest(request);
}

void OnEmdSignal(const Signal& signal) {
  if (signal.sub_event() == EMD_SIO_PASSWORD_CHANGED) return SendSerialPassword();
  const auto message = ReadEmdSignal(signal);
  if (!message) return;
  // The master-handset dialogue asks as the server, which wants no answer.
  if (signal.sub_event() == EMD_FROM_MASTER_HANDSET) return RouteRequest(*message);
  if (signal.sub_event() == EMD_FROM_OTHER_SHELF) {
    if (signal.header().Address == OwnShelf()) return;  // by way of the link to all shelves, back to this one
    return ServePassedOn(*message);
  }
  if (signal.sub_event() != EMD_CLIENT_REQUEST) return Deliver(*message);
  NoteInterfaceClient(message->origin);
  RouteRequest(*message);
}

}  // namespace

uint8_t OwnShelf() { return GetMyShelfNo() == kUnknownShelf ? kMasterShelf : GetMyShelfNo(); }

// The context word names the shelf that passed the request on.
void PassOn(const EmdMessage& request, uint8_t shelf) {
  Signal passed = NewEmdSignal(request.event, request.sub_event, request.payload);
  SetOrigin(passed, request.origin);
  passed.header().DstShelfNo = shelf;
  passed.header().Address = OwnShelf();
  SendSignal(std::move(passed), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_OTHER_SHELF);
}

void EmdSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return AskForPosition();
    case TERMINATE_EVENT: return;
    case MULTI_LINK_PRIMITIVE: return OnPosition(signal);
    case APP_EMD_PRIMITIVE: return OnEmdSignal(signal);
    case SIO_PRIMITIVE: return OnSioPrimitive(signal);
    case RFP_MANAGE_PRIMITIVE:
      if (OnDefaultFirmwareAnswer(signal)) return;
      return OnIpRfpAnswer(signal);
    case RFP_MANAGEMENT_PRIMITIVE: OnDefaultFirmwareAnswer(signal); return;
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: return OnCaptureAnswer(signal);
    case APP_DB_PRIMITIVE: return OnDatabaseAnswer(signal);
    default: return LogSignalError(signal, "Unexpected signal");
  }
}

}  // namespace emdd
