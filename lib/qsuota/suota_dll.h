// The sending end of the data link: a sliding window over the blocks of one image. It has no thread, lock or
// timer; each event says in its outcome what its owner has to do.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "lib/qsf/log.h"
#include "lib/qsuota/link_format.h"
#include "lib/qsuota/qsuota.h"

// Gives the condition's value, and logs it when it is false.
#define SUOTA_CHECK(source, condition) \
  ((condition) ||                      \
   (LogMessage(kLogError, "Assert %s in File: %s Line: %d", #condition, source, __LINE__), false))

namespace suota {

inline constexpr SuotaFrame kIdleFrame = [] {
  SuotaFrame frame;
  frame.fill(kFill);
  return frame;
}();

class SuotaDllResource {
 public:
  struct Outcome {
    bool restart_timer = false;
    std::optional<SuotaStatus> report;  // with any state but kUpdate the link has ended
  };

  // A link that cannot be set up, for want of the file or for absurd sizes, fails when it is started.
  // The image file is deleted with the link. `data_size` is not 0.
  SuotaDllResource(uint32_t resource, std::string destination, uint32_t data_size, uint32_t window_size);
  SuotaDllResource(const SuotaDllResource&) = delete;
  SuotaDllResource& operator=(const SuotaDllResource&) = delete;
  ~SuotaDllResource();

  Outcome Start();
  Outcome OnAck(uint32_t block);
  Outcome OnNack(uint32_t block);
  Outcome OnTimeout();

  // Never allocates.
  SuotaFrame NextFrame();

 private:
  enum PacketState { PACKET_FREE, PACKET_READY, PACKET_TX };

  struct SuotaWindowEntry {
    Bytes packet;
    PacketState state = PACKET_FREE;
  };

  struct Counters {
    uint32_t ack_rx = 0;
    uint32_t nack_rx = 0;
    uint32_t no_ack_timeouts = 0;
    uint32_t ack_out_of_range = 0;
    uint32_t ack_invalid_state = 0;
    uint32_t nack_out_of_range = 0;
    uint32_t nack_invalid_state = 0;
  };

  struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
  };

  SuotaWindowEntry& EntryOf(uint32_t block) { return window_[(block - 1) % window_.size()]; }
  bool InWindow(uint32_t block) const { return block >= min_block_ && block - min_block_ < window_.size(); }
  bool SuotaReadBlock();
  bool FillWindow();
  void PickPacketToPlay();
  bool SuotaCheckGiveUp() const;
  SuotaStatus SuotaStatusInd(SuotaState state) const;
  Outcome End(SuotaState state) const { return {.report = SuotaStatusInd(state)}; }

  const uint32_t resource_;
  const std::string destination_;
  const std::chrono::milliseconds start_time_;
  std::unique_ptr<FILE, FileCloser> file_;
  bool file_read_error_ = false;
  Bytes block_data_;
  uint32_t total_blocks_ = 0;

  std::vector<SuotaWindowEntry> window_;
  uint32_t next_block_ = 1;  // to be read
  uint32_t min_block_ = 1;   // the oldest that is not acknowledged
  uint32_t timeouts_in_a_row_ = 0;
  Counters counters_;

  // A copy, since an acknowledgement can hand the packet's entry to another block while it is being played.
  Bytes play_packet_;
  uint32_t play_block_ = 0;
  size_t play_offset_ = 0;
};

}  // namespace suota
