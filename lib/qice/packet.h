// The packet that every datagram travels in, and a pool that spares the media path all allocation.
//
// A received packet is a window into its buffer, which each layer narrows. A packet to be sent is its buffer
// between fragments that are only referenced, so each layer wraps it without copying.
#pragma once

#include <sys/uio.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct packet_pool;

// Read and changed through the functions below, by one thread at a time.
struct packet {
  static constexpr uint32_t kMaxFragments = 4;  // on each side
  using Fragments = std::array<std::span<const uint8_t>, kMaxFragments>;

  std::span<uint8_t> buffer;
  uint32_t data_length = 0;
  Fragments head;
  Fragments tail;
  uint32_t head_count = 0;
  uint32_t tail_count = 0;
  uint32_t total_length = 0;
  uint32_t read_offset = 0;
  packet_pool* pool = nullptr;
  int32_t references = 1;
  bool external = false;  // header and buffer are the caller's and never released
};

// Each drops one reference; the handles call them. The last one frees the packet or returns it to its pool.
void packet_free(packet* pkt);
void packet_pool_put(packet* pkt);
// No packet of the pool may be in use any more.
void packet_pool_free(packet_pool* pool);

struct PacketDeleter {
  void operator()(packet* pkt) const { packet_pool_put(pkt); }
  void operator()(packet_pool* pool) const { packet_pool_free(pool); }
};
using PacketPtr = std::unique_ptr<packet, PacketDeleter>;
using PacketPoolPtr = std::unique_ptr<packet_pool, PacketDeleter>;

// Every piece of a packet and an entry with a null base.
using PacketIovec = std::array<iovec, 2 * packet::kMaxFragments + 2>;

// An empty packet and its buffer in one allocation.
PacketPtr packet_new(uint32_t capacity);
// A packet, usually on the stack, whose data are the caller's bytes.
packet packet_init(std::span<uint8_t> data);
// A second header for the same bytes, to be wrapped further. The source must outlive it.
packet packet_clone(const packet& source);
// A further handle of the same packet.
PacketPtr packet_ref(packet& pkt);
void packet_clear(packet& pkt);

inline uint32_t packet_len(const packet& pkt) { return pkt.total_length; }
inline uint32_t packet_len(const PacketPtr& pkt) { return pkt ? pkt->total_length : 0; }

// The whole buffer, to read into; packet_set_data_len then says how much arrived.
inline std::span<uint8_t> packet_buffer(const packet& pkt) { return pkt.buffer; }
void packet_set_data_len(packet& pkt, size_t length);
// The window of a received packet.
std::span<uint8_t> packet_data(const packet& pkt);
// Narrows the window; cutting more than there is leaves it empty.
void packet_cut(packet& pkt, size_t head_bytes, size_t tail_bytes);

// The bytes must stay until the packet is sent. A fifth fragment on one side ends the program.
void packet_prepend(packet& pkt, std::span<const uint8_t> bytes);
void packet_append(packet& pkt, std::span<const uint8_t> bytes);
// The pieces in sending order, none of them empty: the last prepended first, the data, the first appended.
// Empty beyond the last.
std::span<const uint8_t> packet_fragment(const packet& pkt, uint32_t index);
// Returns the number of pieces.
uint32_t packet_to_iovec(const packet& pkt, PacketIovec& pieces);

// Any thread may take packets from a pool and drop them.
PacketPoolPtr packet_pool_new(uint32_t packet_capacity, uint32_t max_free_packets);
PacketPtr packet_pool_get(packet_pool& pool);
