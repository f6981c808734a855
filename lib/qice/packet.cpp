// Packets and their pool.
#include "lib/qice/packet.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

struct packet_pool {
  uint32_t packet_capacity;
  uint32_t max_free_packets;
  std::vector<packet*> free_packets;
  std::mutex mutex;
};

namespace {

// True when the packet is now to be released.
bool DropReference(packet& pkt) { return --pkt.references == 0 && !pkt.external; }

void Release(packet* pkt) { ::operator delete(pkt); }

bool Keep(packet_pool& pool, packet& pkt) {
  const std::lock_guard lock{pool.mutex};
  if (pool.free_packets.size() >= pool.max_free_packets) return false;
  packet_clear(pkt);
  pool.free_packets.push_back(&pkt);
  return true;
}

}  // namespace

PacketPtr packet_new(uint32_t capacity) {
  auto* memory = static_cast<uint8_t*>(::operator new(sizeof(packet) + capacity));
  return PacketPtr{new (memory) packet{.buffer = {memory + sizeof(packet), capacity}}};
}

packet packet_init(std::span<uint8_t> data) {
  packet pkt{.buffer = data, .external = true};
  packet_set_data_len(pkt, data.size());
  return pkt;
}

packet packet_clone(const packet& source) {
  packet clone = source;
  clone.pool = nullptr;
  clone.references = 1;
  clone.external = true;
  return clone;
}

PacketPtr packet_ref(packet& pkt) {
  ++pkt.references;
  return PacketPtr{&pkt};
}

void packet_free(packet* pkt) {
  if (DropReference(*pkt)) Release(pkt);
}

void packet_clear(packet& pkt) {
  pkt.data_length = pkt.head_count = pkt.tail_count = pkt.total_length = pkt.read_offset = 0;
}

void packet_set_data_len(packet& pkt, size_t length) {
  pkt.data_length = pkt.total_length = static_cast<uint32_t>(std::min(length, pkt.buffer.size()));
}

std::span<uint8_t> packet_data(const packet& pkt) {
  const auto rest = pkt.buffer.subspan(pkt.read_offset);
  return rest.first(std::min<size_t>(pkt.total_length, rest.size()));
}

void packet_cut(packet& pkt, size_t head_bytes, size_t tail_bytes) {
  const size_t window = packet_data(pkt).size();
  head_bytes = std::min(head_bytes, window);
  tail_bytes = std::min(tail_bytes, window - head_bytes);
  pkt.read_offset += static_cast<uint32_t>(head_bytes);
  pkt.total_length -= static_cast<uint32_t>(head_bytes + tail_bytes);
}

void packet_prepend(packet& pkt, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  pkt.head.at(pkt.head_count++) = bytes;
  pkt.total_length += static_cast<uint32_t>(bytes.size());
}

void packet_append(packet& pkt, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  pkt.tail.at(pkt.tail_count++) = bytes;
  pkt.total_length += static_cast<uint32_t>(bytes.size());
}

std::span<const uint8_t> packet_fragment(const packet& pkt, uint32_t index) {
  if (index < pkt.head_count) return pkt.head[pkt.head_count - 1 - index];
  index -= pkt.head_count;
  if (pkt.data_length != 0) {
    if (index == 0) return pkt.buffer.first(pkt.data_length);
    --index;
  }
  return index < pkt.tail_count ? pkt.tail[index] : std::span<const uint8_t>{};
}

uint32_t packet_to_iovec(const packet& pkt, PacketIovec& pieces) {
  for (uint32_t count = 0;; ++count) {
    const auto piece = packet_fragment(pkt, count);
    pieces[count] = {const_cast<uint8_t*>(piece.data()), piece.size()};
    if (piece.empty()) return count;
  }
}

PacketPoolPtr packet_pool_new(uint32_t packet_capacity, uint32_t max_free_packets) {
  PacketPoolPtr pool{new packet_pool{packet_capacity, max_free_packets}};
  pool->free_packets.reserve(max_free_packets);
  return pool;
}

PacketPtr packet_pool_get(packet_pool& pool) {
  const std::lock_guard lock{pool.mutex};
  if (pool.free_packets.empty()) {
    PacketPtr pkt = packet_new(pool.packet_capacity);
    pkt->pool = &pool;
    return pkt;
  }
  packet* pkt = pool.free_packets.back();
  pool.free_packets.pop_back();
  pkt->references = 1;
  return PacketPtr{pkt};
}

void packet_pool_put(packet* pkt) {
  if (!DropReference(*pkt)) return;
  if (!pkt->pool || !Keep(*pkt->pool, *pkt)) Release(pkt);
}

void packet_pool_free(packet_pool* pool) {
  for (packet* pkt : pool->free_packets) Release(pkt);
  delete pool;
}
