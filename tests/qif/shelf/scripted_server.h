// The server's end of one QIF link, for a test that runs an interface process as a program.
#pragma once

#include <gtest/gtest.h>

#include "lib/wire/reader.h"
#include "proto/link/qif.h"
#include "proto/signal/multi_link.h"
#include "tests/support/peers.h"

namespace test {

class ScriptedServer {
 public:
  ScriptedServer() = default;
  // For a program started with that VXR5400_INTF_PORT_OFFSET.
  explicit ScriptedServer(uint16_t port_offset)
      : listener_{static_cast<uint16_t>(QifLinkPort() + port_offset)} {}

  // Whether the program has connected; its hello is then the next frame.
  bool Accept(std::chrono::milliseconds timeout = kPatience) {
    TcpPeer peer = listener_.Accept(timeout);
    if (!peer) return false;
    peer_ = std::move(peer);
    return true;
  }

  // With its header; empty when none comes.
  Bytes ReceiveFrame(std::chrono::milliseconds timeout = kPatience) {
    const std::string length = peer_.Receive(sizeof(be32), timeout);
    if (length.empty()) return {};
    const std::string frame =
        length + peer_.Receive(wire::Reader{wire::AsBytes(length)}.be32() - length.size());
    return wire::ToBytes(wire::AsBytes(frame));
  }

  Signal Receive(std::chrono::milliseconds timeout = kPatience) {
    const Bytes frame = ReceiveFrame(timeout);
    return frame.empty() ? Signal{} : Signal::FromBytes(ByteView{frame}.subspan(sizeof(FrameHeader)));
  }

  static Bytes FrameOf(Signal signal, Event event, SubEvent sub_event) {
    signal.header().Event = event;
    signal.header().SubEvent = sub_event;
    return MakeFrame(kQifSignalFrame, signal.bytes());
  }

  void SendFrame(ByteView frame) { peer_.Send(wire::AsText(frame)); }
  void Send(Signal signal, Event event, SubEvent sub_event) {
    SendFrame(FrameOf(std::move(signal), event, sub_event));
  }

  template <SignalLayout T>
  void Send(const T& layout) {
    Send(NewSignal(wire::BytesOf(layout).subspan(sizeof(SignalHeader))), T::kEvent, T::kSubEvent);
  }

  void SendPosition(SubEvent sub_event, uint8_t shelf, bool last) {
    Send(NewSignal(Bytes{shelf, last}), MULTI_LINK_PRIMITIVE, sub_event);
  }

  TcpPeer& peer() { return peer_; }

 private:
  TcpListener listener_{QifLinkPort()};
  TcpPeer peer_;
};

}  // namespace test
