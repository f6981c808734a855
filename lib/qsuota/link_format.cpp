// The checksum and framing of the data link's packets.
#include "lib/qsuota/link_format.h"

namespace suota {
namespace {

constexpr uint16_t kReflectedPolynomial = 0xA001;

constexpr std::array<uint16_t, 256> kCrcTable = [] {
  std::array<uint16_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    auto crc = static_cast<uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? kReflectedPolynomial : 0);
    table[byte] = crc;
  }
  return table;
}();

}  // namespace

uint16_t crc16(uint16_t crc, ByteView bytes) {
  for (const uint8_t byte : bytes) crc = (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFF];
  return crc;
}

void AppendPacket(Bytes& out, uint32_t block, ByteView data) {
  const PacketHead head{static_cast<uint16_t>(sizeof(PacketHead::block) + data.size()), block};
  const PacketTail tail{kEndMark, crc16(crc16(kCrcStart, wire::BytesOf(head)), data)};
  for (const ByteView piece : {ByteView{kPreamble}, wire::BytesOf(head), data, wire::BytesOf(tail)}) {
    out.insert(out.end(), piece.begin(), piece.end());
  }
}

}  // namespace suota
