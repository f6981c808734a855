// The engineering console in the test's loop with the administration, typed at by scripted sources through a
// scripted EMD service.
#pragma once

#include <gmock/gmock.h>

#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "server/admin/admin.h"
#include "tests/server/admin/admin_test.h"

namespace test {

class ConsoleTest : public AdminTest {
 protected:
  static constexpr size_t kMaxPiece = 961;  // payload bytes of one reply: 960 characters and the NUL

  ConsoleTest() { Host(CMD_MODE_PROCESS_ID, CmdModeSignalHandler, Reach::kExternal); }

  static EmdOrigin Source(uint8_t port) {
    return {.process = APP_EMD_PROCESS_ID,
            .shelf = kMasterShelf,
            .card_type = 0,
            .card = 0,
            .port = port,
            .interface = 3};
  }

  // As the web command and the serial port send it: the line, CR LF and a NUL.
  void Type(std::string_view text, uint8_t port = 1, EmdSubEvent sub_event = 0x20) {
    const std::string line = std::string{text} + "\r\n";
    Signal signal = NewEmdSignal(CommandmodeEvent, sub_event, wire::Writer{}.text(line).view());
    SetOrigin(signal, Source(port));
    emd_service_.Send(std::move(signal), CMD_MODE_PROCESS_ID, CMD_MODE_PRIMITIVE, 0);
  }

  // Opens the console for the source and forgets what that printed.
  void Open(uint8_t port = 1) {
    Type("", port);
    Output(port);
  }

  // All the text sent to the source since the last call; every piece is checked against the limit.
  std::string Output(uint8_t port = 1) {
    std::string text;
    SignalQueue& received = emd_service_.received();
    for (auto signal = received.begin(); signal != received.end();) {
      const auto message = ParseEmd(signal->payload());
      if (signal->sub_event() != EMD_FROM_CMD_MODE || !message || GetOrigin(*signal).port != port) {
        ++signal;
        continue;
      }
      EXPECT_EQ(message->event, CommandmodeEvent);
      EXPECT_LE(message->payload.size(), kMaxPiece);
      EXPECT_EQ(message->payload.back(), 0);
      text += wire::TextUpToNul(message->payload);
      signal = received.erase(signal);
    }
    return text;
  }

  // The EMD requests that the console made, as APP_EMD_PRIMITIVE signals to `to` with that subevent.
  std::vector<Signal> Requests(Neighbour& to, SubEvent sub_event) {
    std::vector<Signal> found;
    SignalQueue& received = to.received();
    for (auto signal = received.begin(); signal != received.end();) {
      if (signal->event() == APP_EMD_PRIMITIVE && signal->sub_event() == sub_event) {
        found.push_back(std::move(*signal));
        signal = received.erase(signal);
      } else {
        ++signal;
      }
    }
    return found;
  }

  // The one request that the console sent to the EMD service for its source.
  std::optional<EmdMessage> Injected(std::vector<Signal>& kept) {
    kept = Requests(emd_service_, EMD_CLIENT_REQUEST);
    EXPECT_EQ(kept.size(), 1U);
    if (kept.size() != 1) return std::nullopt;
    return ReadEmdSignal(kept[0]);
  }

  static Bytes Of(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }
  static Bytes Of(std::string_view text) { return wire::ToBytes(wire::AsBytes(text)); }
  static Bytes Payload(const EmdMessage& message) { return wire::ToBytes(message.payload); }

  Neighbour& emd_service_ = Script(APP_EMD_PROCESS_ID, Reach::kExternal);
};

}  // namespace test
