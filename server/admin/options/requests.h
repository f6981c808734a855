// The requests of the system options process, by the file that serves them. A write that is cut short changes
// nothing.
#pragma once

#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/message.h"
#include "proto/emd/system_options.h"
#include "server/admin/admin.h"
#include "server/admin/options/settings.h"
#include "server/core/trace.h"

namespace admin {

using Request = const EmdMessage&;

// system_option.cpp
void Answer(Request request, const wire::Writer& payload);
void AnswerByte(Request request, uint8_t value);
void Tell(const EmdOrigin& client, EmdSubEvent sub_event, const wire::Writer& payload);

// The whole request, to this process on that shelf.
void ForwardToSystemOptions(Request request, SubEvent sub_event, uint8_t shelf);

// system_requests.cpp
void SubscriptionAllowedWriteReq(Request request);
void SubscriptionAllowedReadReq(Request request);
void DateAndTimeReadReq(Request request);
void DateAndTimeWriteReq(Request request);
void SioPasswordWriteReq(Request request);
void BlockCallsRWReq(Request request);
void SystemSizeReadReq(Request request);
void HardwareStatusReq(Request request);
void SendBlockCallsToIwu(bool block_calls);
void SendSioPasswordChangedInd();

// rfp_requests.cpp
void LineRfpListReq(Request request);
void LineRfpPcsListReq(Request request);
void SecurityReadReq(Request request);
void SecurityWriteReq(Request request);
void TxPowerRWReq(Request request);
void RepeaterClusterWRReq(Request request);
void AnswerWiredChannelCount();

// telephony_requests.cpp
void LinePrefixReadReq(Request request);
void LinePrefixWriteReq(Request request);
void RingingModeReadReq(Request request);
void RingingModeWriteReq(Request request);
void FeatureCodesReadReq(Request request);
void FeatureCodesWriteReq(Request request);
void AccessCodeReadReq(Request request);
void AccessCodeWriteReq(Request request);
void MsfBetweenPpReq(Request request);
void InternalSwitchingReadReq(Request request);
void InternalSwitchingWriteReq(Request request);
void HandsetSharingReadReq(Request request);
void HandsetSharingWriteReq(Request request);
void AbLineReleaseOnBusyToneRWReq(Request request);

// integration_requests.cpp
void PhonebookSettingReadReq(Request request);
void PhonebookSettingWriteReq(Request request);
void RpcLoginReadReq(Request request);
void RpcLoginWriteReq(Request request);
void RpcEnableReadReq(Request request);
void RpcEnableWriteReq(Request request);
void LyncReadReq(Request request);
void LyncWriteReq(Request request);

// serial_requests.cpp
void Rs232ProtocolSetupRWReq(Request request);
void AllowEditUserdataViaRS232RWReq(Request request);
void TapConfigurationRWReq(Request request);
void SmsAlarmListRWReq(Request request);

// network_requests.cpp
void GeneralSettingsWriteReq(Request request);
void GeneralSettingsReadReq(Request request);
void AnswerGeneralSettingsWrite(const Signal& signal);
void OnCardNetworkInd(const Signal& signal);
void EnsureInterfaceFile();
void SetFactoryAddress();
void LoadGeneralSettings();

// ip_status.cpp
void IpStatusReq(Request request);
void ReadIpStatus(Request request);
void OnCardIpStatus(const Signal& signal);
void AnswerIpStatus(const Signal& signal);

// defaults.cpp
void SystemRestartReq(Request request);
void SystemDefaultReq(Request request);

// upload.cpp
void UploadFileStart(Request request);
void UploadFileData(Request request);

// download.cpp
void preparefile(Request request);
void handle_log_file_res(Request request);

// certificates.cpp
inline constexpr char kCaUploadPath[] = "/tmp/certificates.crt";
inline constexpr char kHostCertificateUploadPath[] = "/tmp/host_certificates.crt";  // PEM, or a PKCS#12 file
inline constexpr char kHostKeyUploadPath[] = "/tmp/host_key_certificates.crt";
inline constexpr char kActiveCaBundlePath[] = "/bp_data/config/ca-bundle.crt";  // a link, or absent
void DisplayCAList(Request request);
void getCertificateChain(Request request);
void handle_certificates_req(Request request);
void handle_cert_import();

// diagnose.cpp
void HandleDiagnoseReq(Request request);

}  // namespace admin
