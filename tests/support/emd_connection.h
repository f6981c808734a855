// A client on the EMD service's TCP port. While it waits, the test's own event loop runs.
#pragma once

#include "proto/emd/message.h"
#include "tests/support/peers.h"

namespace test {

inline constexpr uint16_t kEmdPort = 10000;

class EmdConnection {
 public:
  EmdConnection() : peer_(TcpPeer::Connect(kEmdPort)) {}

  void Send(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});

  // The payload of the oldest such message. Await fails the test when none comes.
  std::optional<Bytes> Take(EmdEvent event, EmdSubEvent sub_event);
  Bytes Await(EmdEvent event, EmdSubEvent sub_event);

  // Sends, and awaits the answer with the next subevent.
  Bytes Ask(EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});

  TcpPeer& peer() { return peer_; }

 private:
  TcpPeer peer_;
  std::string received_;
};

}  // namespace test
