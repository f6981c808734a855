// For targets of the engineering console: a line as a client types it, one EMD message as the EMD service
// passes it on, and the console's work on it done.
#pragma once

#include <string_view>

#include "fuzz/support/process.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"

namespace fuzz {

inline constexpr EmdSubEvent kConsoleLine = 0x20;

inline void SendConsoleLine(const EmdOrigin& client, std::string_view line) {
  Signal signal = NewEmdSignal(CommandmodeEvent, kConsoleLine, wire::Writer{}.text(line).view());
  SetOrigin(signal, client);
  SendSignal(std::move(signal), CMD_MODE_PROCESS_ID, CMD_MODE_PRIMITIVE, 0);
  Settle();
}

}  // namespace fuzz
