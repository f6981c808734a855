// The request, confirm and timeout operations of the command table, by subject.
#pragma once

#include "webmgr/webmgr.h"

namespace webmgr {

// Users (user_commands.cpp).
int GetUserReq();
int GetUserCfm(const EmdFrame& message);
int GetNUsersReq();
int GetNUsersCfm(const EmdFrame& message);
int GetNUsersMoreReq();
int GetNUsersMoreCfm(const EmdFrame& message);
int ChangeUserReq();
int ChangeUserCfm(const EmdFrame& message);
int AddUserReq();
int AddUserCfm(const EmdFrame& message);
int DelUserReq();
int DelUserCfm(const EmdFrame& message);
int GetUnusedAbPosReq();
int GetUnusedAbPosCfm(const EmdFrame& message);

// The user database as a file (user_files.cpp).
int UserBackupReadReq();
int UserBackupReadCfm(const EmdFrame& message);
int UserRestoreReq();
int UserRestoreCfm(const EmdFrame& message);

// Devices, handset firmware and users as sets (device_commands.cpp).
int DeviceActionReq();
int DeviceActionCfm(const EmdFrame& message);
int DeviceActionSimpleReq();
int UserActionReq();
int UserActionCfm(const EmdFrame& message);
int DeviceWriteReq();
int DeviceWriteCfm(const EmdFrame& message);
int FirmwareImportReq();
int FirmwareImportCfm(const EmdFrame& message);
int FirmwareDeleteReq();
int FirmwareDeleteCfm(const EmdFrame& message);
int FirmwareInfoReq();
int FirmwareInfoCfm(const EmdFrame& message);
int FuotaUpdateReq();
int FuotaUpdateCfm(const EmdFrame& message);
int FuotaUploadedFilesReq();
int FuotaUploadedFilesCfm(const EmdFrame& message);
int UploadHandsetFileReq();
int UploadCsvFileReq();
int ImportExportUserReq();
int ImportExportUserCfm(const EmdFrame& message);

// The device list and a device's details (device_read.cpp).
int DeviceListReq();
int DeviceListCfm(const EmdFrame& message);
int DeviceReadReq();
int DeviceReadCfm(const EmdFrame& message);

// The commands of one request and one answer, each a row of data (command_kit.cpp).
int SimpleReq();
int SimpleCfm(const EmdFrame& message);

// The system pages (system_settings.cpp).
int GetSysInfoReq();
int GetSysInfoCfm(const EmdFrame& message);
int GetSysInfoTimeout();
int GetHwInfoReq();
int GetHwInfoCfm(const EmdFrame& message);
int GetHwInfoTimeout();
int GetEnvInfoReq();
int GetEnvInfoCfm(const EmdFrame& message);
int GetEnvInfoTimeout();
int GetNetworkDiagnoseReq();
int GetNetworkDiagnoseCfm(const EmdFrame& message);
int SystemDefaultReq();
int SystemDefaultCfm(const EmdFrame& message);
int SystemDefaultStatusReq();

// Telephony settings and the analog cards (telephony_settings.cpp).
int SetSubscrStatReq();
int SetRingingModeReq();
int GetAbCardReq();
int GetAbCardCfm(const EmdFrame& message);
int SetAbCardReq();
int SetAbCardCfm(const EmdFrame& message);
int ResetAnalogueSettingsReq();
int ResetAnalogueSettingsCfm(const EmdFrame& message);

// The SIP keys (sip_config.cpp).
int GetSipConfigReq();
int GetSipConfigCfm(const EmdFrame& message);
int SetSipConfigReq();
int SetSipConfigCfm(const EmdFrame& message);

// Interfaces to other systems (integration_settings.cpp).
int WriteUpnpReq();
int SendEmailReportReq();
int UpnpDiscoverReq();
int UpnpDiscoverMoreReq();
int UpnpDiscoverCfm(const EmdFrame& message);
int SavePhonebookReq();
int SavePhonebookCfm(const EmdFrame& message);

// Certificates (certificates.cpp).
int ImportCertificateReq();
int ImportHostchainCertificateReq();
int ImportHostKeychainCertificateReq();
int ImportHostCertificateReq();
int DefaultCertificateReq();
int ClearCertificateReq();
int RemoveHostCertificateReq();
int CertificateActionCfm(const EmdFrame& message);
int GetCertificatesReq();
int GetCertificatesCfm(const EmdFrame& message);
int GetCertificateChainReq();
int GetCertificateChainCfm(const EmdFrame& message);
int CertificatesMoreReq();

// The system firmware and engineering access (firmware_burn.cpp).
int StartLoadFlashReq();
int StartLoadFlashCfm(const EmdFrame& message);
int LoadFlashChunkReq();
int LoadFlashChunkCfm(const EmdFrame& message);
int BurnFlashReq();
int FlashProgressCfm(const EmdFrame& message);
int StatusFlashReq();
int EngStatusFlashReq();
int EngBurnFlashReq();
int EngRebootReq();
int EngRemoteAccessReq();
int EngRemoteAccessCfm(const EmdFrame& message);

// Maintenance (maintenance.cpp).
int GetSystemLogsReq();
int GetSystemLogsCfm(const EmdFrame& message);
int TGetSystemLogsReq();
int RestartReq();
int ChangeBoaPassReq();
int IsServerReadyReq();
int IAmAliveReq();
int UploadConfigFileReq();
int MohUploadFileReq();

// Statistics (statistics.cpp).
int GetNPpStatReq();
int GetNPpStatCfm(const EmdFrame& message);
int GetNPpStatMoreReq();
int GetNPpStatMoreCfm(const EmdFrame& message);
int GetNFromPpStatMoreReq();
int GetNFromPpStatMoreCfm(const EmdFrame& message);
int GetRfpStatReq();
int GetRfpStatCfm(const EmdFrame& message);
int GetNRfpStatReq();
int GetNRfpStatCfm(const EmdFrame& message);
int GetAbStatReq();
int GetAbStatCfm(const EmdFrame& message);
int GetAcStatReq();
int GetAcStatCfm(const EmdFrame& message);

// Wired base stations (wired_rfps.cpp).
int GetRfpsReq();
int GetRfpsCfm(const EmdFrame& message);
int UpdateRfpsReq();
int UpdateRfpsCfm(const EmdFrame& message);
int CheckRfpUpdateReq();
int CheckRfpUpdateCfm(const EmdFrame& message);
int LoadRfpFileReq();

// IP base stations (ip_rfps.cpp).
int LanRfpsGetReq();
int LanRfpsGetCfm(const EmdFrame& message);
int LanRfpGetStatReq();
int LanRfpGetStatCfm(const EmdFrame& message);
int LanRfpsGetMoreReq();
int LanRfpGetStatMoreReq();
int LanRfpGetHandoverStatReq();
int LanRfpGetHandoverStatCfm(const EmdFrame& message);
int LanRfpDataReadReq();
int LanRfpDataReadCfm(const EmdFrame& message);
int LanRfpUploadFirmwareReq();

// Trace and console (trace_console.cpp).
int SendCommandReq();
int SendCommandCfm(const EmdFrame& message);
int SendCommandTimeout();
int GetMoreTraceStatusMessageReq();

// Messaging and call-control requests (messaging.cpp).
int MessagingReq();

// The status texts of the subscriber database.
const char* UserDbStatusText(uint8_t status);

}  // namespace webmgr
