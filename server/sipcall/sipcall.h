// What the rest of the server calls in SIP calls and endpoints. A user without an endpoint gives false or 0.
#pragma once

#include "proto/subscriber.h"

bool SipUserRegistered(UserId user);
int SipUserRegisterResponseCode(UserId user);
bool SipUserBusy(UserId user);
void SipUserUpdateStandbyText(UserId user);

// The feature data for a handset's location registration; empty outside Lync mode.
ByteView SipGetLyncHandsetData();
