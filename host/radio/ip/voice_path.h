// The RTP end of one connection of a simulated IP base station: G.726 in packets of 20 ms.
#pragma once

#include "lib/qmedia/rtp/srtp.h"
#include "lib/qsf/io.h"
#include "lib/qsf/timer.h"
#include "proto/link/rfp.h"

namespace radio {

class VoicePath {
 public:
  struct Handset {
    std::function<void(ByteView codes)> play;
    std::function<void(MutableBytes codes)> record;
  };

  // Takes the first free even port from that of `lowest` on.
  VoicePath(const SockAddr& lowest, Handset handset);
  VoicePath(const VoicePath&) = delete;

  bool is_open() const { return static_cast<bool>(socket_); }
  const SockAddr& address() const { return address_; }

  // Starts sending, with SRTP when the message has keys.
  void Connect(const Rfp__UplaneCon& message);
  void Describe(Rfp__UplaneRTPDataCfm& cfm) const;

 private:
  void OnTick();
  void SendPacket();
  void OnReadable();

  Handset handset_;
  SockAddr address_;
  SockAddr peer_;
  Fd socket_;
  IoHandler readable_;
  Timer tick_;
  std::chrono::milliseconds next_packet_{};
  int32_t ts_offset_ = 0;
  uint32_t ssrc_;
  uint16_t sequence_ = 0;
  std::unique_ptr<srtp_context> send_srtp_;
  std::unique_ptr<srtp_context> receive_srtp_;
};

}  // namespace radio
