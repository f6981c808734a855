// What the rest of the server may ask of the DECT stack.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/identities.h"
#include "proto/subscriber.h"

void IwuSignalHandler(Signal signal);
void LcSignalHandler(Signal signal);
void HlMeSignalHandler(Signal signal);
void RfpProcessSignalHandler(Signal signal);

// A time-slot interchange that has started anew holds every slot muted: the voice paths of the calls that
// stand are switched in it again. Asked after the answer that lets it start.
void SwitchVoicePathsAgain();

// The system's access-rights identity, from /bp_data/sysinfo/ari.
Ari GetSystemAri();

// Whether handsets may subscribe: any, or those that the database lists.
bool GetSubscriptionAllowed();

// What was last heard of a handset; the database keeps it. With 0xFFFF the base station stays as it was.
void UpdatePpActivity(const Pmid& address, PpActivity activity, RfpNo rfp);
void SetPpActivityDetached(Ppid ppid);

// One line, with its line feed; empty when nothing was heard.
std::string FormatPpActivity(Ppid ppid);
