// An interface process's end of the QIF link to a running server, for tests that play that process.
#pragma once

#include <gtest/gtest.h>

#include "lib/qsf/frame.h"
#include "lib/qsf/signal.h"
#include "lib/wire/writer.h"
#include "proto/link/qif.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"

namespace test {

// Reading never blocks on the socket: it is polled with kNoWait while RunUntil keeps the test's
// own event loop turning.
class Interface {
 public:
  Interface() : peer_(TcpPeer::Connect(QifLinkPort())) {}

  Interface(uint32_t interface, uint32_t card) : Interface() {
    // The reply must repeat both numbers from the hello, as big-endian words within its 16 bytes.
    Send(wire::BytesOf(QifHello{.version = 87, .interface = interface, .card = card}));
    EXPECT_EQ(Receive(16), wire::Writer{}.be32(16).be32(81).be32(interface).be32(card).ToBytes());
  }

  void Send(ByteView bytes) { EXPECT_TRUE(peer_.Send(wire::AsText(bytes))); }

  void Send(Signal signal, ProcessId to, Event event, SubEvent sub_event) {
    // The header is filled in first because the frame is built from the signal's bytes.
    signal.header().DstProcessId = to;
    signal.header().Event = event;
    signal.header().SubEvent = sub_event;
    Send(MakeFrame(kQifSignalFrame, signal.bytes()));
  }

  Bytes Receive(size_t size) {
    std::string bytes;
    // The peer gives nothing and keeps what has come until all `size` bytes are there, so polling
    // again loses no data.
    EXPECT_TRUE(RunUntil([&] { return !(bytes = peer_.Receive(size, kNoWait)).empty(); }));
    return wire::ToBytes(wire::AsBytes(bytes));
  }

  Signal ReceiveSignal() {
    const auto header = wire::Reader{Receive(sizeof(FrameHeader))}.record<FrameHeader>();
    EXPECT_EQ(header.type, 90u);
    // The frame's length counts its own header, which has been read already.
    return Signal::FromBytes(Receive(header.length - sizeof(FrameHeader)));
  }

  bool IsClosed() {
    return RunUntil([&] { return peer_.WaitForClose(kNoWait); });
  }

 private:
  TcpPeer peer_;
};

}  // namespace test
