/*
 * Cuts messages into numbered units, joins them again, and reads broadcasts. The code is put
 * before the payload ahead of the cut, so unit 0 alone carries it.
 */
#include "proto/link/air.h"

#include <algorithm>
#include <utility>

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace air {

std::optional<ReceivedBroadcast> ReadBroadcast(ByteView chunk) {
  wire::Reader in{chunk};
  if (in.peek() == 0) in.skip(1);
  if (in.u8() != Broadcast::kLongBroadcastCommand) return std::nullopt;
  const ReceivedBroadcast broadcast{in.be16(), in.u8(), in.rest()};
  return in.ok() ? std::optional{broadcast} : std::nullopt;
}

std::vector<Bytes> Segment(uint8_t code, ByteView payload) {
  const Bytes message = wire::Writer{}.u8(code).bytes(payload).ToBytes();
  std::vector<Bytes> units;
  for (wire::Reader in{message}; !in.empty();) {
    const ByteView part = in.bytes(std::min(in.remaining(), kMaxUnit - 1));
    // The largest message, 1025 octets, makes 38 units of up to 27, so an index never reaches the
    // kMoreUnits bit.
    units.push_back(wire::Writer{}.u8(units.size() | (in.empty() ? 0 : kMoreUnits)).bytes(part).ToBytes());
  }
  return units;
}

Reassembler::Result Reassembler::Add(ByteView unit) {
  // Zero stays behind on each early return, so after a broken unit only a unit 0 is taken.
  const uint8_t index = std::exchange(next_index_, 0);
  if (index == 0) joined_.clear();
  if (unit.size() < 2 || unit.size() > kMaxUnit || (unit[0] & ~kMoreUnits) != index) return Result::kBroken;
  joined_.insert(joined_.end(), unit.begin() + 1, unit.end());
  if (payload().size() > kMaxPayload) return Result::kBroken;
  if (!(unit[0] & kMoreUnits)) return Result::kMessage;
  next_index_ = index + 1;
  return Result::kIncomplete;
}

}  // namespace air
