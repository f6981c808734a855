// Packets and their pool.
#include "tests/lib/qice/fixture.h"

namespace ice_test {
namespace {

// Joins the pieces in the order packet_to_iovec lists them, so a packet can be compared with one
// string. It also checks that the entry after the last piece has a null base and that the lengths
// add up to packet_len.
std::string Sent(const packet& pkt) {
  PacketIovec pieces;
  const uint32_t count = packet_to_iovec(pkt, pieces);
  EXPECT_EQ(pieces[count].iov_base, nullptr);
  std::string text;
  for (uint32_t i = 0; i < count; ++i) text.append(static_cast<char*>(pieces[i].iov_base), pieces[i].iov_len);
  EXPECT_EQ(text.size(), packet_len(pkt));
  return text;
}

TEST(Packet, IsSentOutermostHeaderFirstAndACloneWrapsItWithoutCopying) {
  EXPECT_EQ(Sent(*packet_new(0)), "");
  Bytes data = Text("M");
  packet pkt = packet_init(data);
  packet_prepend(pkt, wire::AsBytes("H1"));
  packet_append(pkt, wire::AsBytes("T1"));
  packet clone = packet_clone(pkt);
  packet_prepend(clone, wire::AsBytes("H2"));
  packet_append(clone, wire::AsBytes("T2"));
  // The change shows in both packets, so they share this buffer and it has to outlive them.
  data[0] = 'N';
  EXPECT_EQ(Sent(clone), "H2H1NT1T2");
  EXPECT_EQ(Sent(pkt), "H1NT1");
  packet_free(&pkt);  // the caller's own
}

TEST(Packet, CuttingNeverLeavesTheWindow) {
  const PacketPtr pkt = packet_new(128);
  packet_set_data_len(*pkt, 100);
  packet_cut(*pkt, 20, 8);
  EXPECT_EQ(packet_data(*pkt).data(), packet_buffer(*pkt).data() + 20);
  EXPECT_EQ(packet_data(*pkt).size(), 72u);
  // Asks for 140 bytes of the 72 left; the length has to stop at zero, not wrap.
  packet_cut(*pkt, 70, 70);
  EXPECT_EQ(packet_len(pkt), 0u);
}

TEST(PacketPool, TakesAPacketBackClearedWithItsLastReference) {
  const PacketPoolPtr pool = packet_pool_new(64, 1);
  PacketPtr first = packet_pool_get(*pool);
  const packet* address = first.get();
  packet_set_data_len(*first, 10);
  // With this second reference, resetting first does not return the packet, so the next get yields
  // another address.
  PacketPtr again = packet_ref(*first);
  first.reset();
  PacketPtr other = packet_pool_get(*pool);
  EXPECT_NE(other.get(), address);

  again.reset();
  other.reset();  // one more than the pool keeps
  first = packet_pool_get(*pool);
  EXPECT_EQ(first.get(), address);
  EXPECT_EQ(packet_len(first), 0u);
}

}  // namespace
}  // namespace ice_test
