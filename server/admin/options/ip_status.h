// Reads the state of the CPU card's network interface out of a program's output.
#pragma once

#include <string_view>

#include "lib/qsf/spawn.h"

namespace admin {

enum IpStatus : uint8_t { kIpStatusRead = 0, kIpStatusFailed = 2, kIpStatusBusy = 5 };

// Runs the program and sends what it printed as the result. Only one read-out runs at a time.
void StartReadIpStatus(const std::string& path, const Arguments& arguments);

// To the system options process of the master shelf, which answers the request.
void SendIpStatusResult(IpStatus status, std::string_view text = {});

}  // namespace admin
