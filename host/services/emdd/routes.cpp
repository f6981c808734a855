// Which process serves which request.
#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/handset_firmware.h"
#include "proto/emd/settings.h"
#include "proto/emd/system_options.h"

namespace emdd {
namespace {

constexpr int kAny = -1;

constexpr EmdSubEvent kUserGainRead = 0x28;
constexpr EmdSubEvent kUserGainWrite = 0x29;
constexpr EmdSubEvent kJoinVoicePaths = 0x29;

struct Route {
  EmdEvent request_event;
  int request_sub_event;
  ProcessId process;
  SubEvent sub_event;
  Event event = APP_EMD_PRIMITIVE;
  uint8_t shelf = kUnknownShelf;
};

// The first row that fits holds.
// clang-format off
constexpr Route kRoutes[] = {
    {MsfEvent,               kAny,                   APP_SS_PROCESS_ID,         EMD_TO_APP_SS},
    {UserDataEvent,          kAny,                   APP_DB_PROCESS_ID,         EMD_TO_APP_DB},
    {SystemOptionsEvent,     SYSTEM_SOFTWARE_REQ,    SCM_PROCESS_ID,            EMD_TO_SCM},
    {SystemOptionsEvent,     PRODUCTION_TIME_REQ,    SCM_PROCESS_ID,            EMD_TO_SCM},
    {SystemOptionsEvent,     HARDWARE_CONFIG_REQ,    SCM_PROCESS_ID,            EMD_TO_SCM},
    {SystemOptionsEvent,     SERIAL_NUMBERS_REQ,     SCM_PROCESS_ID,            EMD_TO_SCM},
    {SystemOptionsEvent,     FILE_DOWNLOAD_REQ,      SCM_PROCESS_ID,            EMD_TO_SCM},
    {SystemOptionsEvent,     FILE_DATA_RES,          SCM_PROCESS_ID,            EMD_TO_SCM},
    {SystemOptionsEvent,     HARDWARE_STATUS_REQ,    SYSTEM_OPTION_PROCESS_ID,  EMD_TO_SYSTEM_OPTION, APP_EMD_PRIMITIVE, kAllShelves},
    {SystemOptionsEvent,     kAny,                   SYSTEM_OPTION_PROCESS_ID,  EMD_TO_SYSTEM_OPTION},
    {CallControlEvent,       kAny,                   CC_FROM_EMD_PROCESS_ID,    EMD_TO_APP_CC},
    {StatisticEvent,         kAny,                   STATISTICS_PROCESS_ID,     EMD_TO_STATISTICS},
    {RfpManagementEvent,     kAny,                   RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT},
    {CommandmodeEvent,       kAny,                   CMD_MODE_PROCESS_ID,       0,                    CMD_MODE_PRIMITIVE},
    {TraceEvent,             kJoinVoicePaths,        APP_CC_MANAGER_PROCESS_ID, EMD_TO_TRACE},
    {TraceEvent,             kAny,                   TRACE_PROCESS_ID,          EMD_TO_TRACE},
    {CardConfigurationEvent, kAny,                   SCM_PROCESS_ID,            EMD_TO_SCM},
    {GainSettingEvent,       kUserGainRead,          APP_DB_PROCESS_ID,         EMD_TO_APP_DB},
    {GainSettingEvent,       kUserGainWrite,         APP_DB_PROCESS_ID,         EMD_TO_APP_DB},
    {GainSettingEvent,       kAny,                   SCM_PROCESS_ID,            EMD_TO_SCM},
};
// clang-format on

// What the outside processes of this program do for a client.
struct Served {
  EmdEvent event;
  EmdSubEvent sub_event;
  void (*serve)(const EmdMessage&);
};

// clang-format off
constexpr Served kServedHere[] = {
    {SystemOptionsEvent, EMAIL_REPORT_REQ,      SendEmailReport},
    {SystemOptionsEvent, FUOTA_UPDATE_REQ,      UpdateHandsets},
    {SystemOptionsEvent, FUOTA_FILE_STATUS_REQ, AnswerHandsetFileStatus},
    {SystemOptionsEvent, UPLOADED_FILES_REQ,    ListUploadedFiles},
    {SystemOptionsEvent, USER_FILE_REQ,         ServeUserFile},
    {AdminOptionsEvent,  REMOTE_ACCESS_REQ,     AskCardForRemoteAccess},
    {AdminOptionsEvent,  INVENTORY_REQ,         StartInventory},
    {AdminOptionsEvent,  CONFIG_RESTORE_REQ,    RestoreConfiguration},
    {AdminOptionsEvent,  DEVICE_READ_REQ,       ReadDevice},
    {AdminOptionsEvent,  DEVICE_LIST_REQ,       ListDevices},
    {AdminOptionsEvent,  DEVICE_WRITE_REQ,      WriteDevice},
    {AdminOptionsEvent,  DEVICE_ACTION_REQ,     ActOnDevices},
    {AdminOptionsEvent,  USER_ACTION_REQ,       ActOnUsers},
    {SIP_EVENT,          MOH_NEW_FILE_REQ,      InstallMusicOnHold},
};
// clang-format on

bool ServeHere(const EmdMessage& request) {
  for (const Served& row : kServedHere) {
    if (row.event != request.event || row.sub_event != request.sub_event) continue;
    row.serve(request);
    return true;
  }
  return ServeSettingRequest(request) || ServeFirmwareRequest(request) || ServeCaptureRequest(request) ||
         ServeMessageLogRequest(request) || ServeUpnpDiscovery(request) ||
         ServeDefaultFirmwareRequest(request) ||
         (request.event == AdminOptionsEvent && ServeIpRfpRequest(request));
}

bool Fits(const Route& route, const EmdMessage& request) {
  return route.request_event == request.event &&
         (route.request_sub_event == kAny || route.request_sub_event == request.sub_event);
}

}  // namespace

void RouteRequest(const EmdMessage& request) {
  if (request.event == MsfEvent) NoteMessage(request);
  if (ServeHere(request)) return;
  for (const Route& route : kRoutes) {
    if (!Fits(route, request)) continue;
    Signal signal = NewEmdSignal(request.event, request.sub_event, request.payload);
    SetOrigin(signal, request.origin);
    signal.header().DstShelfNo = route.shelf;
    return SendSignal(std::move(signal), route.process, route.event, route.sub_event);
  }
  LogUnknownEmd(request);
}

}  // namespace emdd
