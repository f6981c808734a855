// The air between simulated handsets and simulated base stations of either kind. It carries what a base
// station's MAC layer does: pages and broadcasts, connections with their data units, and voice. What the
// units mean is between the handset and the server. Everything runs on the program's event loop.
#pragma once

#include <vector>

#include "lib/wire/bytes.h"

namespace radio {

class BaseStation;

// Voice is G.726 at 32 kbit/s, one code in the low half of each octet, 8000 in a second.
inline constexpr uint8_t kSilentCode = 0x0F;

// A handset's radio. It is in range of one base station or of none, and has at most one connection.
// The callbacks come from the loop, never from inside one of its own calls, and may make any of those.
class Portable {
 public:
  Portable() = default;
  Portable(const Portable&) = delete;
  Portable& operator=(const Portable&) = delete;
  virtual ~Portable() { MoveTo(nullptr); }

  // Null is out of range, or switched off. A connection is lost, as by Disconnect.
  void MoveTo(BaseStation* base);
  BaseStation* base() const { return base_; }

  // Opens a connection; `identity` begins with the PMID. Data may follow at once. False when there is one
  // already, or no base station that is up and has a free channel.
  bool Connect(ByteView identity);
  bool connected() const { return connection_ != kNoConnection; }

  // These do nothing without a connection.
  void Send(ByteView unit);
  void Disconnect();

 protected:
  virtual void OnPage(ByteView /*data*/) {}
  virtual void OnLongBroadcast(ByteView /*data*/) {}

  // The server's answer to Connect.
  virtual void OnConnectResponse(ByteView /*data*/) {}
  virtual void OnData(ByteView /*unit*/) {}

  // The server ended the connection, or the base station went down.
  virtual void OnDisconnected() {}

  // While the connection has a voice path, each gets a multiple of 80 codes at a time. Speak is given silence
  // to fill in.
  virtual void Hear(ByteView /*codes*/) {}
  virtual void Speak(MutableBytes /*codes*/) {}

 private:
  friend class BaseStation;
  static constexpr int kNoConnection = -1;

  BaseStation* base_ = nullptr;
  int connection_ = kNoConnection;
};

// The radio side of a base station. A subclass is its link to the server.
class BaseStation {
 public:
  BaseStation(const BaseStation&) = delete;
  BaseStation& operator=(const BaseStation&) = delete;

  // Its handsets are left out of range and without a connection, and are not told.
  virtual ~BaseStation();

  // Whether the server has taken it into service.
  bool is_up() const { return up_; }

  struct Counters {
    uint32_t active = 0;  // connections
    uint32_t max_active = 0;
    uint32_t released = 0;
    uint32_t times_busy = 0;
  };
  const Counters& counters() const { return counters_; }

 protected:
  explicit BaseStation(size_t channels) : connections_(channels) {}

  enum class Indication { kConnect, kData, kTransmitReady, kDisconnect };

  // Tells the server.
  virtual void Indicate(Indication indication, uint8_t connection, ByteView data) = 0;

  // Going down ends every connection.
  void SetUp(bool up);
  void ClearCounters();

  // What the server asks for. Every data unit is answered with kTransmitReady.
  void Page(ByteView data);
  void LongBroadcast(ByteView data);
  void ConnectResponse(uint8_t connection, ByteView data);
  void Transmit(uint8_t connection, ByteView unit);
  void Release(uint8_t connection);

  // The voice of a connection; a free one takes nothing and gives silence.
  void PlayVoice(uint8_t connection, ByteView codes);
  void RecordVoice(uint8_t connection, MutableBytes codes);

 private:
  friend class Portable;

  bool Open(Portable& handset, ByteView identity);
  void Close(Portable& handset);
  Portable* HandsetOn(uint8_t connection) const;
  void TellAll(void (Portable::*callback)(ByteView), ByteView data);

  bool up_ = false;
  std::vector<Portable*> in_range_;
  std::vector<Portable*> connections_;
  size_t next_connection_ = 0;
  Counters counters_;
};

}  // namespace radio
