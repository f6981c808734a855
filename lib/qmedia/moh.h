// Music on hold: one WAV file, fetched over HTTP and encoded once for each codec, that any number of sessions
// play from. Only moh_play is called on the media thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/qmedia/rtp/rtp.h"

struct moh_player {
  uint32_t codec;
  uint32_t ptime;
  size_t offset = 0;
  uint32_t countdown = 1;  // ticks until the next packet
};

// Starts a download, or without a URL forgets the music.
void moh_init(const std::optional<std::string>& url);

// Drops the encoded copies, and whatever is under way to replace them. The WAV file stays.
void moh_cleanup();

// Nothing for a codec that there is never music for. `ptime` is whole frames, at most 100 ms.
std::optional<moh_player> moh_new(uint32_t codec, uint32_t ptime);

// Called every 10 ms; sends one packet every ptime.
void moh_play(moh_player& player, rtp_session& session, uint32_t timestamp);

// The samples of a WAV file, with silence behind them up to a length that loops evenly; none when the file is
// not 16-bit mono at 8000 Hz.
std::vector<int16_t> moh_samples(std::string_view wav);

// The music as one codec sends it; nothing for a codec that cannot be had.
std::optional<Bytes> moh_encode(uint32_t codec, std::span<const int16_t> samples);
