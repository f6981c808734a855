// A handset's calls through the real call control, media-resource manager and mediaresd. Only the DECT stack
// is scripted, and the test plays the backplane's serial line on which the media card starts up.
#pragma once

#include <initializer_list>
#include <optional>

#include "lib/wire/writer.h"
#include "proto/link/mrc.h"
#include "proto/signal/iwu.h"
#include "tests/mediares/terminal.h"
#include "tests/server/sip_calls/sip_call_test.h"
#include "tests/server/subscribers.h"
#include "tests/support/board.h"

namespace test {

class MediaresdCall : public ProcessTest {
 protected:
  MediaresdCall() = default;
  // With the media card's frame devices, whose clock makes mediaresd speak.
  explicit MediaresdCall(const Command& card) : card_(std::in_place, card) {}

  // The peer on kPeerPort is the proxy. No "Call ended" comes before the release.
  static void UseThePeerAsProxy() {
    ConfigSetString("sip.defaultdomain", kServerAddress);
    ConfigSetString("sip.proxy.domain", kServerAddress);
    ConfigSetInt("sip.proxy.port", kPeerPort);
    ConfigSetInt("system_event.auth_call", 0);
    ConfigSetInt("system_event.acustic_feedback_on_release", 1);
  }

  // Starts the server with the handset's endpoint registered, and waits until the media card is added.
  void StartWithTheCard(std::initializer_list<ProcessId> processes) {
    RegisterServerProcesses(processes);
    Start();
    const ProcessScope scope{PROTOCOL_HANDLER_PROCESS_ID};
    sip::SipEndpointCreate(ppid_).registered = true;

    ASSERT_TRUE(RunUntil([&] { return card_asks_; }));
    mrc::RawStartupCfm cfm{.yourkey = 0x01020001};
    cfm.server = kLoopback;
    card_line_.Type(mrc::MakeFrame(mrc::MRC_STARTUP_CFM, wire::BytesOf(cfm)));
    ASSERT_TRUE(RunUntil([&] { return Logged("Added MediaResource"); }));
  }

  void FromHandset(Event event, SubEvent primitive, ByteView payload = {}) {
    Signal signal = NewSignal(payload);
    SetPpAddress(signal.header(), PpidToPmid(ppid_));
    iwu_.Send(std::move(signal), APP_CC_PROCESS_ID, event, primitive);
  }

  void Keys(std::string_view keys) {
    FromHandset(IWU_PRIMITIVE, CC_INFO_prim,
                wire::Writer{}.u8(MULTI_KEYPAD).u8(keys.size()).chars(keys).view());
  }

  Neighbour& iwu_ = Script(IWU_PROCESS_ID);
  const Ppid ppid_ = AddUser({.local_no = "101", .line_type = kLineSip});
  bool card_asks_ = false;
  std::optional<SimulatedBoard> card_;  // made first: its own /dev/ttyS1 must not replace the test's line
  Terminal card_line_{"/dev/ttyS1", [this](ByteView) { card_asks_ = true; }};
  Program mediaresd_{{"mediaresd"}};
};

}  // namespace test
