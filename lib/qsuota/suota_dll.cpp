// The data link's protocol: acknowledgements move the window, and what is refused or not answered goes again.
#include "lib/qsuota/suota_dll.h"

#include <algorithm>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"

namespace suota {
namespace {

constexpr char kSource[] = "suota_dll";
constexpr uint32_t kMaxErrors = 500;  // of each kind
constexpr uint32_t kMaxTimeoutsInARow = 10;
constexpr uint32_t kWindowsPerProgressReport = 4;
constexpr size_t kFraming = sizeof(kPreamble) + sizeof(PacketHead) + sizeof(PacketTail);
constexpr uint32_t kMaxDataSize = UINT16_MAX - sizeof(PacketHead::block);
constexpr uint64_t kMaxWindowBytes = 4 << 20;

const char* NameOf(SuotaState state) {
  switch (state) {
    case SuotaState::kIdle: return "Suota_idle";
    case SuotaState::kDownloadOk: return "Suota_download_Ok";
    case SuotaState::kDownloadFailed: return "Suota_download_Failed";
    case SuotaState::kUpdate: return "Suota_update";
    case SuotaState::kUpdateOk: return "Suota_update_Ok";
    case SuotaState::kUpdateFailed: return "Suota_update_Failed";
  }
  return "Suota_unknown";
}

}  // namespace

SuotaDllResource::SuotaDllResource(uint32_t resource, std::string destination, uint32_t data_size,
                                   uint32_t window_size)
    : resource_(resource),
      destination_(std::move(destination)),
      start_time_(GetClock()),
      file_(std::fopen(destination_.c_str(), "rbe")) {
  if (!SUOTA_CHECK(kSource, file_ != nullptr) || !SUOTA_CHECK(kSource, data_size <= kMaxDataSize) ||
      !SUOTA_CHECK(kSource, uint64_t{window_size} * (data_size + kFraming) <= kMaxWindowBytes)) {
    return;
  }
  const auto length = static_cast<uint32_t>(FileSize(destination_).value_or(0));
  total_blocks_ = (length + data_size - 1) / data_size;
  block_data_.resize(data_size);
  play_packet_.reserve(data_size + kFraming);
  window_.resize(window_size);
  LogMessage(kLogDebug, "ResourceId: %d Data size: %d RuntimeFileLength: %d RuntimeFileTotalBlock: %d",
             resource, data_size, length, total_blocks_);
}

SuotaDllResource::~SuotaDllResource() { RemoveFile(destination_); }

SuotaDllResource::Outcome SuotaDllResource::Start() {
  if (next_block_ > 1) return {};  // it is running already
  if (window_.empty() || !SuotaReadBlock() || !FillWindow()) return End(SuotaState::kUpdateFailed);
  return {.restart_timer = true};
}

SuotaDllResource::Outcome SuotaDllResource::OnAck(uint32_t block) {
  ++counters_.ack_rx;
  if (!InWindow(block) || EntryOf(block).state != PACKET_TX) {
    ++(InWindow(block) ? counters_.ack_invalid_state : counters_.ack_out_of_range);
    return SuotaCheckGiveUp() ? End(SuotaState::kUpdateFailed) : Outcome{};
  }

  timeouts_in_a_row_ = 0;
  for (; min_block_ <= block; ++min_block_) EntryOf(min_block_).state = PACKET_FREE;
  if (block == total_blocks_) {
    min_block_ = block;
    return End(SuotaState::kUpdateOk);
  }
  if (!FillWindow()) return End(SuotaState::kUpdateFailed);

  Outcome outcome{.restart_timer = true};
  if (counters_.ack_rx % (kWindowsPerProgressReport * window_.size()) == 0) {
    outcome.report = SuotaStatusInd(SuotaState::kUpdate);
  }
  return outcome;
}

SuotaDllResource::Outcome SuotaDllResource::OnNack(uint32_t block) {
  ++counters_.nack_rx;
  if (SuotaCheckGiveUp()) return End(SuotaState::kUpdateFailed);
  if (!InWindow(block) || EntryOf(block).state != PACKET_TX) {
    ++(InWindow(block) ? counters_.nack_invalid_state : counters_.nack_out_of_range);
    return {};
  }
  timeouts_in_a_row_ = 0;
  EntryOf(block).state = PACKET_READY;
  return {.restart_timer = true};
}

SuotaDllResource::Outcome SuotaDllResource::OnTimeout() {
  ++counters_.no_ack_timeouts;
  ++timeouts_in_a_row_;
  if (SuotaCheckGiveUp()) return End(SuotaState::kUpdateFailed);
  for (SuotaWindowEntry& entry : window_) {
    if (entry.state == PACKET_TX) entry.state = PACKET_READY;
  }
  return {.restart_timer = true};
}

SuotaFrame SuotaDllResource::NextFrame() {
  SuotaFrame frame = kIdleFrame;
  if (play_packet_.empty()) PickPacketToPlay();
  if (play_packet_.empty()) return frame;

  play_offset_ += wire::CopyBytes(ByteView{play_packet_}.subspan(play_offset_), frame);
  if (play_offset_ == play_packet_.size()) {
    if (InWindow(play_block_)) EntryOf(play_block_).state = PACKET_TX;
    play_packet_.clear();
  }
  return frame;
}

void SuotaDllResource::PickPacketToPlay() {
  for (uint32_t block = min_block_; block < next_block_; ++block) {
    const SuotaWindowEntry& entry = EntryOf(block);
    if (entry.state != PACKET_READY) continue;
    play_packet_ = entry.packet;
    play_block_ = block;
    play_offset_ = 0;
    return;
  }
}

bool SuotaDllResource::SuotaReadBlock() {
  const size_t bytes_read = std::fread(block_data_.data(), 1, block_data_.size(), file_.get());
  file_read_error_ = !SUOTA_CHECK(kSource, bytes_read > 0);
  if (file_read_error_) return false;
  SuotaWindowEntry& entry = EntryOf(next_block_);
  entry.packet.clear();
  AppendPacket(entry.packet, next_block_++, ByteView{block_data_}.first(bytes_read));
  entry.state = PACKET_READY;
  return true;
}

bool SuotaDllResource::FillWindow() {
  while (next_block_ <= total_blocks_ && InWindow(next_block_)) {
    if (!SuotaReadBlock()) return false;
  }
  return true;
}

bool SuotaDllResource::SuotaCheckGiveUp() const {
  const Counters& c = counters_;
  return timeouts_in_a_row_ > kMaxTimeoutsInARow ||
         std::max({c.ack_invalid_state, c.nack_invalid_state, c.ack_out_of_range, c.nack_out_of_range,
                   c.nack_rx}) > kMaxErrors;
}

SuotaStatus SuotaDllResource::SuotaStatusInd(SuotaState state) const {
  const auto percent =
      static_cast<uint32_t>(total_blocks_ > 0 ? uint64_t{min_block_} * 100 / total_blocks_ : 0);
  if (state == SuotaState::kUpdate) return {state, "", percent};

  const Counters& c = counters_;
  const bool gave_up = state == SuotaState::kUpdateFailed && SuotaCheckGiveUp();
  const unsigned long long seconds = (GetClock() - start_time_) / 1s;
  LogMessage(
      kLogDebug,
      "%s - ResourceId: %d State: %s MinBlockNo: %d TotalBlock: %d FileReadError: %d AckRx:%d NAckRx: %d "
      "NoAckTout: %d\nAckOutOfRange: %d AckInvalidState: %d NAckOutOfRange: %d NAckInvalidState: %d "
      "GiveUp: %d, Duration: %llu sec",
      __func__, resource_, NameOf(state), min_block_, total_blocks_, file_read_error_, c.ack_rx, c.nack_rx,
      c.no_ack_timeouts, c.ack_out_of_range, c.ack_invalid_state, c.nack_out_of_range, c.nack_invalid_state,
      gave_up, seconds);
  return {state,
          Format("Ack: %d NAck: %d NoAckTo: %d AckOutOfRange: %d AckStateErr: %d NAckOutOfRange: %d "
                 "NAckStateErr: %d GiveUp: %d",
                 c.ack_rx, c.nack_rx, c.no_ack_timeouts, c.ack_out_of_range, c.ack_invalid_state,
                 c.nack_out_of_range, c.nack_invalid_state, gave_up),
          percent};
}

}  // namespace suota
