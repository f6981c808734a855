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

// The status texts of the subscriber database.
const char* UserDbStatusText(uint8_t status);

}  // namespace webmgr
