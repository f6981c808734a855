// What the rest of the server calls in SIP calls and endpoints.
#pragma once

#include "proto/subscriber.h"

bool SipUserRegistered(UserId user);

// Of the last registration; 0 when the user has no endpoint.
int SipUserRegisterResponseCode(UserId user);
