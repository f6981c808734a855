// The system options process: owns the system-wide settings and answers the operations side.
#include "proto/signal/mr_card.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/options/requests.h"

namespace admin {
namespace {

constexpr int kUnknownTraceLevel = 5;

// Every shelf stores an upload.
void PassUploadStartOn(Request request) { ForwardToSystemOptions(request, UPLOAD_START_req, kAllShelves); }
void PassUploadDataOn(Request request) { ForwardToSystemOptions(request, UPLOAD_DATA_req, kAllShelves); }

struct Row {
  uint8_t sub_event;
  void (*serve)(Request);
};

// clang-format off
constexpr Row kEmdRequests[] = {
    {SUBSCRIPTION_WRITE_REQ,       SubscriptionAllowedWriteReq},
    {LINE_PREFIX_READ_REQ,         LinePrefixReadReq},
    {LINE_PREFIX_WRITE_REQ,        LinePrefixWriteReq},
    {RINGING_MODE_READ_REQ,        RingingModeReadReq},
    {RINGING_MODE_WRITE_REQ,       RingingModeWriteReq},
    {DATE_AND_TIME_READ_REQ,       DateAndTimeReadReq},
    {DATE_AND_TIME_WRITE_REQ,      DateAndTimeWriteReq},
    {SYSTEM_RESTART_REQ,           SystemRestartReq},
    {LINE_RFP_LIST_REQ,            LineRfpListReq},
    {SIO_PASSWORD_WRITE_REQ,       SioPasswordWriteReq},
    {SUBSCRIPTION_READ_REQ,        SubscriptionAllowedReadReq},
    {LINE_RFP_PCS_LIST_REQ,        LineRfpPcsListReq},
    {BLOCK_CALLS_RW_REQ,           BlockCallsRWReq},
    {FEATURE_CODES_WRITE_REQ,      FeatureCodesWriteReq},
    {FEATURE_CODES_READ_REQ,       FeatureCodesReadReq},
    {PHONEBOOK_SETTING_WRITE_REQ,  PhonebookSettingWriteReq},
    {PHONEBOOK_SETTING_READ_REQ,   PhonebookSettingReadReq},
    {RPC_LOGIN_WRITE_REQ,          RpcLoginWriteReq},
    {RPC_LOGIN_READ_REQ,           RpcLoginReadReq},
    {RPC_ENABLE_WRITE_REQ,         RpcEnableWriteReq},
    {RPC_ENABLE_READ_REQ,          RpcEnableReadReq},
    {ACCESS_CODE_WRITE_REQ,        AccessCodeWriteReq},
    {ACCESS_CODE_READ_REQ,         AccessCodeReadReq},
    {SYSTEM_DEFAULT_REQ,           SystemDefaultReq},
    {REPEATER_CLUSTER_W_R_REQ,     RepeaterClusterWRReq},
    {HARDWARE_STATUS_REQ,          HardwareStatusReq},
    {GENERAL_SETTINGS_WRITE_REQ,   GeneralSettingsWriteReq},
    {GENERAL_SETTINGS_READ_REQ,    GeneralSettingsReadReq},
    {GET_SYSTEM_SIZE_REQ,          SystemSizeReadReq},
    {SECURITY_READ_REQ,            SecurityReadReq},
    {SECURITY_WRITE_REQ,           SecurityWriteReq},
    {MSF_BETWEEN_PP_REQ,           MsfBetweenPpReq},
    {INTERNAL_SWITCHING_READ_REQ,  InternalSwitchingReadReq},
    {INTERNAL_SWITCHING_WRITE_REQ, InternalSwitchingWriteReq},
    {IP_STATUS_REQ,                IpStatusReq},
    {FILE_DOWNLOAD_REQ,            preparefile},
    {FILE_DATA_RES,                handle_log_file_res},
    {UPLOAD_FILE_START_REQ,        PassUploadStartOn},
    {UPLOAD_FILE_DATA_REQ,         PassUploadDataOn},
    {RS232PROTOCOL_SETUP_RW_REQ,   Rs232ProtocolSetupRWReq},
    {TAP_CONFIGURATION_RW_REQ,     TapConfigurationRWReq},
    {READ_CERT_REQ,                DisplayCAList},
    {CERTIFICATE_REQ,              handle_certificates_req},
    {DIAGNOSE_REQ,                 HandleDiagnoseReq},
    {HANDSET_SHARING_WRITE_REQ,    HandsetSharingWriteReq},
    {HANDSET_SHARING_READ_REQ,     HandsetSharingReadReq},
    {TX_POWER_RW_REQ,              TxPowerRWReq},
    {RS232_USER_EDIT_RW_REQ,       AllowEditUserdataViaRS232RWReq},
    {BUSY_TONE_RELEASE_RW_REQ,     AbLineReleaseOnBusyToneRWReq},
    {LYNC_READ_REQ,                LyncReadReq},
    {LYNC_WRITE_REQ,               LyncWriteReq},
    {READ_CERT_CHAIN_REQ,          getCertificateChain},
    {SMS_ALARM_LIST_RW_REQ,        SmsAlarmListRWReq},
};

// The requests that have travelled on, to the shelf that can serve them.
constexpr Row kForwardedRequests[] = {
    {GENERAL_SETTINGS_WRITE_req, ValidateGeneralSettings},
    {GENERAL_SETTINGS_READ_req,  ReadGeneralSettings},
    {UPLOAD_START_req,           UploadFileStart},
    {UPLOAD_DATA_req,            UploadFileData},
    {IP_STATUS_READ_req,         ReadIpStatus},
};
// clang-format on

const Row* Find(std::span<const Row> table, uint8_t sub_event) {
  for (const Row& row : table) {
    if (row.sub_event == sub_event) return &row;
  }
  return nullptr;
}

void OnEmdRequest(Request request) {
  const EmdSubEvent sub_event = request.sub_event;
  switch (request.event) {
    case SystemOptionsEvent:
      if (const Row* row = Find(kEmdRequests, sub_event)) return row->serve(request);
      return TracePrint(kUnknownTraceLevel, " ", "Unknown System Options SubEvent %02x \n", sub_event);
    case CardConfigurationEvent:
      return TracePrint(kUnknownTraceLevel, " ", "IwuCardConfigurationEvent: SubEvent %d/%xh\n", sub_event,
                        sub_event);
    case GainSettingEvent:
      return TracePrint(kUnknownTraceLevel, " ", "GainSettingEvent: SubEvent %d/%xh\n", sub_event, sub_event);
    default:
      return TracePrint(kUnknownTraceLevel, " ", "(2)Unknown Event %d, SubEvent %d\n", request.event,
                        sub_event);
  }
}

void WithRequest(const Signal& signal, void (*serve)(Request)) {
  if (const auto request = ReadEmdSignal(signal)) serve(*request);
}

void OnSystemOptionPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case GENERAL_SETTINGS_WRITE_cfm: return AnswerGeneralSettingsWrite(signal);
    case GENERAL_SETTINGS_LOAD_req: return LoadGeneralSettings();
    case IP_STATUS_READ_cfm: return AnswerIpStatus(signal);
    default:
      if (const Row* row = Find(kForwardedRequests, signal.sub_event())) WithRequest(signal, row->serve);
  }
}

}  // namespace

void Tell(const EmdOrigin& client, EmdSubEvent sub_event, const wire::Writer& payload) {
  SendEmd(client, EMD_FROM_SYSTEM_OPTION, SystemOptionsEvent, sub_event, payload.view());
}

void Answer(Request request, const wire::Writer& payload) {
  Tell(request.origin, request.sub_event + 1, payload);
}

void AnswerByte(Request request, uint8_t value) { Answer(request, wire::Writer{}.u8(value)); }

void ForwardToSystemOptions(Request request, SubEvent sub_event, uint8_t shelf) {
  Signal copy = NewEmdSignal(request.event, request.sub_event, request.payload);
  SetOrigin(copy, request.origin);
  copy.header().DstShelfNo = shelf;
  SendSignal(std::move(copy), SYSTEM_OPTION_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE, sub_event);
}

}  // namespace admin

void SystemOptionSignalHandler(Signal signal) {
  using namespace admin;
  switch (signal.event()) {
    case INITIALIZE_EVENT: EnsureInterfaceFile(); return LoadSystemOptionSettings();
    case TIMEOUT_EVENT:
      return TracePrint(kUnknownTraceLevel, " ", "(3)Unknown Event %d, SubEvent %d\n", signal.event(),
                        signal.sub_event());
    case APP_EMD_PRIMITIVE: return WithRequest(signal, OnEmdRequest);
    case SYSTEM_OPTION_PRIMITIVE: return OnSystemOptionPrimitive(signal);
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE:
      if (signal.sub_event() == MR_CARD_NETWORK_ind) OnCardNetworkInd(signal);
      if (signal.sub_event() == MR_CARD_IP_STATUS_ind) OnCardIpStatus(signal);
      return;
    case SUOTA_MANAGER_PRIMITIVE:
      if (signal.sub_event() == WIRED_CHANNEL_COUNT_req) AnswerWiredChannelCount();
      return;
    default: return;
  }
}
