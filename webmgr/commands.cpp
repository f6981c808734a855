// The command table: one row for each command that the web pages send.
#include <algorithm>
#include <unordered_map>

#include "webmgr/commands.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

// clang-format off
constexpr CgiCommand kCommands[] = {
//  name                  request             confirm             timeout handler  timeout (ms)
    {"getuser",           GetUserReq,         GetUserCfm,         nullptr,         5000},
    {"getnusers",         GetNUsersReq,       GetNUsersCfm,       nullptr,         5000},
    {"getnusersmore",     GetNUsersMoreReq,   GetNUsersMoreCfm,   nullptr,         5000},
    {"changeuser",        ChangeUserReq,      ChangeUserCfm,      nullptr,         5000},
    {"deluser",           DelUserReq,         DelUserCfm,         nullptr,         5000},
    {"adduser",           AddUserReq,         AddUserCfm,         nullptr,         5000},
    {"getunusedabpos",    GetUnusedAbPosReq,  GetUnusedAbPosCfm,  nullptr,         5000},
    {"userbackupread",    UserBackupReadReq,  UserBackupReadCfm,  nullptr,         5000},
    {"userrestore",       UserRestoreReq,     UserRestoreCfm,     nullptr,         5000},
    {"deviceactionreq",   DeviceActionReq,    DeviceActionCfm,    nullptr,         5000},
    {"deviceactionsimpelreq", DeviceActionSimpleReq, DeviceActionCfm, nullptr,     5000},
    {"useractionreq",     UserActionReq,      UserActionCfm,      nullptr,         30000},
    {"devicelistreq",     DeviceListReq,      DeviceListCfm,      nullptr,         5000},
    {"devicereadreq",     DeviceReadReq,      DeviceReadCfm,      nullptr,         5000},
    {"devicewritereq",    DeviceWriteReq,     DeviceWriteCfm,     nullptr,         5000},
    {"firmwaredefaultimportreq", FirmwareImportReq, FirmwareImportCfm, nullptr,    60000},
    {"firmwaredefaultdeletereq", FirmwareDeleteReq, FirmwareDeleteCfm, nullptr,    10000},
    {"firmwaredefaultinforeq",   FirmwareInfoReq,   FirmwareInfoCfm,   nullptr,    5000},
    {"fuotaupdatereq",    FuotaUpdateReq,     FuotaUpdateCfm,     nullptr,         40000},
    {"fuotaUploadedFiles", FuotaUploadedFilesReq, FuotaUploadedFilesCfm, nullptr,  40000},
    {"uploadhandsetfile", UploadHandsetFileReq, FileUploadCfm,    nullptr,         40000},
    {"uploadcsvfile",     UploadCsvFileReq,   FileUploadCfm,      nullptr,         30000},
    {"ImportExportUser",  ImportExportUserReq, ImportExportUserCfm, nullptr,       300000},
};
// clang-format on

}  // namespace

const CgiCommand* FindCommand(std::string_view name) {
  static const auto* const index = [] {
    auto* rows = new std::unordered_map<std::string_view, const CgiCommand*>;
    for (const CgiCommand& row : kCommands) rows->emplace(row.name, &row);
    return rows;
  }();
  const auto found = index->find(name);
  return found == index->end() ? nullptr : found->second;
}

}  // namespace webmgr
