// Software update over the air: fetches a handset's firmware image over HTTP and sends it, block by block,
// through the voice path of a channel. Called from the event loop, except for the two frame functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

inline constexpr uint32_t MAX_QSUOTA_RESOURCE = 32;

// The values are those of the media-resource protocol.
enum class SuotaState : uint32_t {
  kIdle = 0,
  kDownloadOk = 1,
  kDownloadFailed = 2,
  kUpdate = 3,  // progress
  kUpdateOk = 4,
  kUpdateFailed = 5,
};

struct SuotaStatus {
  SuotaState state;
  std::optional<std::string> text;  // the link's counters at its end, empty for progress, none for a download
  uint32_t percent = 0;
};

struct SuotaRequest {
  std::string url;
  uint32_t data_size = 0;  // image bytes in each block
  uint32_t window = 0;     // blocks that may be unacknowledged
};

using SuotaStatusCallback = std::function<void(const SuotaStatus&)>;

// 10 ms of a G.726 voice path.
using SuotaFrame = std::array<uint8_t, 40>;

void qsuota_init();
void qsuota_shutdown();

// These return 0, or -1 for a resource that does not exist.
//
// Fetches the image, in place of whatever the resource was doing. After kDownloadOk the link is ready to
// start.
int qsuota_config(uint32_t resource, const SuotaRequest& request, SuotaStatusCallback callback);
// Also -1 when no link is ready.
int qsuota_start(uint32_t resource);
// Ends the resource's job in any phase, without a further report.
int qsuota_stop(uint32_t resource);

// For the media thread, every 10 ms: the frame for the handset and the frame from it.
SuotaFrame qsuota_player_frame(uint32_t resource);
void qsuota_recorder_frame(uint32_t resource, std::span<const uint8_t> frame);
