// What the rest of the server may ask of the DECT stack.
#pragma once

#include "proto/signal/identities.h"

// The system's access-rights identity, from /bp_data/sysinfo/ari.
Ari GetSystemAri();
