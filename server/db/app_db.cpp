// APP_DB, the process of the subscriber database.
#include "lib/qsf/log.h"
#include "proto/signal/scm.h"
#include "server/db/data_cache.h"
#include "server/db/devices.h"
#include "server/db/endpoints.h"
#include "server/db/state.h"
#include "server/db/user_requests.h"

namespace db {
namespace {

constexpr char kHandlerName[] = "AppDbSignalHandler";

void OnAnalogLineTable(const Signal& signal) {
  if (const auto* table = signal.As<AnalogLineTableInd>()) TheState().analog_lines = *table;
}

// Nothing is stored: a user's SIP status is asked for whenever it is shown.
void OnRegisterFailed(const Signal& signal) {
  const auto* notice = signal.As<EndpointRegisterFailedInd>();
  if (notice) LogMessage(kLogDebug, "SIP registration of user %d failed", notice->user_id.value());
}

void OnDbPrimitive(const Signal& signal) {
  // clang-format off
  switch (signal.sub_event()) {
    case ANALOG_LINE_TABLE_ind:        return OnAnalogLineTable(signal);
    case USER_DATA_WRITE_req:          return OnUserDataWrite(signal);
    case HANDSET_IDENTITY_ind:         return OnHandsetIdentity(signal);
    case HandsetEventInd::kSubEvent:   return OnHandsetEvent(signal);
    case DEVICE_READ_req:              return OnDeviceRead(signal);
    case DEVICE_CHANGE_req:            return OnDeviceChange(signal);
    case ENDPOINT_CREATE_cfm:          return;
    case ENDPOINT_DELETE_cfm:          return OnEndpointDeleted(signal);
    case ENDPOINT_REGISTER_FAILED_ind: return OnRegisterFailed(signal);
    case DATA_CACHE_WRITE_req:         return OnDataCacheWrite(signal);
    case DATA_CACHE_DELETE_req:        return OnDataCacheDelete(signal);
  }
  // clang-format on
  LogSignalError(signal, "APP_DB_PRIMITIVE unknown subevent 0x%02x in %s", signal.sub_event(), kHandlerName);
}

void OnEmd(const Signal& signal) {
  const std::optional<EmdMessage> request = ReadEmdSignal(signal);
  if (!request) return;
  if (request->event == UserDataEvent) return HandleUserDataEvent(*request);
  if (request->event == GainSettingEvent) return HandleGainSettingEvent(*request);
  LogUnknownEmd(*request);
}

void OnScmPrimitive(const Signal& signal) {
  if (signal.sub_event() == INITIAL_SIP_REGISTER_req) return OnInitialSipRegister();
  LogSignalError(signal, "SCM_PRIMITIVE unknown subevent 0x%02x in %s (%s)", signal.sub_event(), kHandlerName,
                 "app_db");
}

void Initialize() {
  LoadState();
  PrepareDataCache();
}

}  // namespace
}  // namespace db

void AppDbSignalHandler(Signal signal) {
  // clang-format off
  switch (signal.event()) {
    case INITIALIZE_EVENT:  return db::Initialize();
    case TERMINATE_EVENT:   return db::TheState().store.Sync();
    case APP_DB_PRIMITIVE:  return db::OnDbPrimitive(signal);
    case APP_EMD_PRIMITIVE: return db::OnEmd(signal);
    case SCM_PRIMITIVE:     return db::OnScmPrimitive(signal);
    default:                return LogSignalError(signal, "Unknown event in %s", db::kHandlerName);
  }
  // clang-format on
}
