// Where an external process can be reached from other programs.
#pragma once

#include <string>

#include "lib/qsf/signal_header.h"

// The name of its abstract datagram socket. QSF_PORT_OFFSET keeps two systems on one machine apart.
std::string ExternalSocketName(ProcessId process);
