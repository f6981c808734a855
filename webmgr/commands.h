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

// The status texts of the subscriber database.
const char* UserDbStatusText(uint8_t status);

}  // namespace webmgr
