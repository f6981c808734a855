// Received packets that wait for their time, in the order of their sequence numbers.
#pragma once

#include <vector>

#include "lib/qice/packet.h"
#include "lib/qmedia/rtp/format.h"

namespace rtp {

struct ReceivedPacket {
  PacketPtr buffer;  // owns the payload
  Header header{};
  ByteView payload;  // in clear
  uint32_t arrival_tag = 0;
};

class JitterQueue {
 public:
  static constexpr size_t kCapacity = 200;

  JitterQueue() { packets_.reserve(kCapacity + 1); }

  // False for a duplicate; of the two copies the one with the larger arrival tag stays.
  bool Insert(ReceivedPacket packet) {
    const auto lead = [&](const ReceivedPacket& queued) {
      return SequenceDiff(packet.header.sequence, queued.header.sequence);
    };
    auto place = packets_.end();
    while (place != packets_.begin() && lead(place[-1]) < 0) --place;
    if (place != packets_.begin() && lead(place[-1]) == 0) {
      if (packet.arrival_tag > place[-1].arrival_tag) place[-1] = std::move(packet);
      return false;
    }
    packets_.insert(place, std::move(packet));
    return true;
  }

  ReceivedPacket TakeOldest() {
    ReceivedPacket packet = std::move(packets_.front());
    packets_.erase(packets_.begin());
    return packet;
  }

  void Clear() { packets_.clear(); }

  const ReceivedPacket& oldest() const { return packets_.front(); }
  const ReceivedPacket& newest() const { return packets_.back(); }
  uint32_t size() const { return static_cast<uint32_t>(packets_.size()); }
  bool empty() const { return packets_.empty(); }

 private:
  std::vector<ReceivedPacket> packets_;  // seldom more than a handful
};

}  // namespace rtp
