// The music's way from the server to the sessions: curl, an import thread, and one mapped file for each
// codec.
#include "lib/qmedia/moh.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/qmedia/codecs.h"
#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsuota/downloader.h"
#include "lib/wire/reader.h"

namespace qmedia {
namespace {

constexpr char kWavDirectory[] = "/data/lib/qmedia/moh";
constexpr char kWavPath[] = "/data/lib/qmedia/moh/moh.wav";
constexpr char kScratchDirectory[] = "/tmp/lib/qmedia/moh";
constexpr size_t kMaxLoggedOutput = 79;
// At 8000 Hz this is 80 ms, which packets of 10, 20, 40 or 80 ms fill exactly.
constexpr size_t kLoopUnit = 640;  // samples; the loop is padded to a length that the usual ptimes divide

// Read over the first 44 bytes as they lie, so a file with another chunk between "fmt " and "data"
// fails IsPlayable. The RIFF size, fmt size, byte rate and block size are not checked.
struct WavHeader {
  static constexpr uint16_t kPcm = 1;

  FixedText<4> riff;
  le32 riff_size;
  FixedText<4> wave;
  FixedText<4> fmt;
  le32 fmt_size;
  le16 format;
  le16 channels;
  le32 sample_rate;
  le32 byte_rate;
  le16 block_size;
  le16 sample_bits;
  FixedText<4> data;
  le32 data_size;

  bool IsPlayable() const {
    return riff.view() == "RIFF" && wave.view() == "WAVE" && fmt.view() == "fmt " && format == kPcm &&
           channels == 1 && sample_rate == 8000 && sample_bits == 16 && data.view() == "data" &&
           data_size != 0;
  }
};
static_assert(sizeof(WavHeader) == 44);

// munmap needs the length, so the deleter carries it; moh_play also takes the length of the music
// from there.
struct Unmapper {
  size_t size;
  void operator()(uint8_t* address) const { munmap(address, size); }
};
using Mapping = std::unique_ptr<uint8_t, Unmapper>;

struct Copy {
  uint32_t codec;
  const char* name;
  Mapping music;
};

struct {
  Downloader curl{"/usr/bin/curl", "/tmp/lib/qmedia/moh/curl_output"};
  std::mutex mutex;  // guards the music of the copies
  std::array<Copy, 3> copies{
      {{QMEDIA_CODEC_PCMA, "g711a"}, {QMEDIA_CODEC_PCMU, "g711u"}, {QMEDIA_CODEC_G726_32, "g726_32"}}};
  // Declared last so that it is destroyed first: its destructor requests a stop and joins while
  // the copies and the mutex still exist.
  std::jthread import;
} state;

Copy* FindCopy(uint32_t codec) {
  const auto copy = std::ranges::find(state.copies, codec, &Copy::codec);
  return copy == state.copies.end() ? nullptr : &*copy;
}

std::string PathOf(const Copy& copy) { return Format("%s/moh.%s", kScratchDirectory, copy.name); }

// Empty, and logged, when the file will not do.
std::vector<int16_t> ReadSamples() {
  const auto file = ReadFile(kWavPath);
  if (!file) {
    LogMessage(kLogError, "MOH file open: %s", std::strerror(errno));
    return {};
  }
  std::vector<int16_t> samples = moh_samples(*file);
  if (samples.empty()) LogMessage(kLogError, "MOH file is not a valid 16bit 8000Hz mono WAV file");
  return samples;
}

void WriteCopy(const Copy& copy, std::span<const int16_t> samples) {
  // Removed first, so that when encoding or writing fails no older file is left for Map to pick up
  // as the new music.
  RemoveFile(PathOf(copy));
  const std::optional<Bytes> encoded = moh_encode(copy.codec, samples);
  if (encoded && !WriteFile(PathOf(copy), wire::AsText(*encoded))) {
    LogMessage(kLogError, "MOH file write: %s", std::strerror(errno));
  }
}

Mapping Map(const std::string& path) {
  const Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) return nullptr;
  const size_t size = FileSize(path).value_or(0);
  // An empty file ends here too, because mmap refuses a length of 0. So a mapping that exists is
  // never empty, which the modulo in moh_play relies on.
  void* address = mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
  if (address != MAP_FAILED) return Mapping{static_cast<uint8_t*>(address), {size}};
  LogMessage(kLogError, "mmap: %s", std::strerror(errno));
  return nullptr;
}

// The music that was there is unmapped after the lock is gone.
void Install(Copy& copy, Mapping music, const std::stop_token& stop = {}) {
  const std::lock_guard lock{state.mutex};
  // The stop is tested under the lock. moh_cleanup requests it before clearing the copies, so a
  // late import either installs first and is cleared, or sees the stop and installs nothing.
  if (!stop.stop_requested()) copy.music.swap(music);
}

// Imports share the scratch files, so each waits for the one before it.
void Import(const std::stop_token& stop, std::jthread previous) {
  const sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
  // A stop does not cut the previous import short, it only keeps it from installing, so this can
  // last as long as its encoding.
  if (previous.joinable()) previous.join();

  const std::vector<int16_t> samples = ReadSamples();
  // An unusable file leaves the music already installed in place.
  if (samples.empty()) return;
  for (const Copy& copy : state.copies) WriteCopy(copy, samples);
  LogMessage(kLogInfo, "Music-on-Hold imported");
  for (Copy& copy : state.copies) {
    Install(copy, Map(PathOf(copy)), stop);
    // The mapping keeps the data alive without its name, until the last unmapping.
    RemoveFile(PathOf(copy));
  }
  if (!stop.stop_requested()) LogMessage(kLogInfo, "Music-on-Hold loaded");
}

void OnCurlEnded(Downloader::Result result, const std::string& output) {
  if (result == Downloader::Result::kCancelled) return;
  const bool done = result == Downloader::Result::kDone;
  if (done || !output.empty()) {
    LogMessage(done ? kLogDebug : kLogError, "MOH Download: %s", output.substr(0, kMaxLoggedOutput).c_str());
  }
  if (!done) return;
  state.import.request_stop();
  // The old thread is moved into the new one's arguments, which leaves state.import empty. The
  // assignment therefore joins nothing, and the wait happens in Import, not in the caller.
  state.import = std::jthread{Import, std::move(state.import)};
}

}  // namespace
}  // namespace qmedia

using namespace qmedia;

std::vector<int16_t> moh_samples(std::string_view wav) {
  wire::Reader in{wire::AsBytes(wav)};
  const auto header = in.record<WavHeader>();
  if (!header.IsPlayable()) return {};
  // A data size larger than the file is cut to what is there, and an odd last byte is dropped.
  const size_t count = std::min<size_t>(header.data_size, in.remaining()) / sizeof(int16_t);
  // Always adds silence: 8000 samples become 13 * 640 = 8320, and an exact 1280 become 1920.
  std::vector<int16_t> samples((count / kLoopUnit + 1) * kLoopUnit);
  std::generate_n(samples.begin(), count, [&] { return static_cast<int16_t>(in.le16()); });
  return samples;
}

std::optional<Bytes> moh_encode(uint32_t codec, std::span<const int16_t> samples) {
  const QcodecPtr encoder = qcodec_new(codec2qcodec(codec));
  if (!encoder) return std::nullopt;
  // moh_play cuts the result at fixed byte offsets, so silence has to be coded at full size like
  // everything else.
  qcodec_set_vad(encoder.get(), false);
  qcodec_set_cng(encoder.get(), false);
  const size_t framesize = qcodec_get_framesize(encoder.get());
  // A frame size of 1 means a codec that works sample by sample, so one call takes everything.
  // Otherwise each call takes one frame, and an incomplete last frame is left out.
  const size_t step = framesize == 1 ? samples.size() : framesize;
  // Bits per sample come first: 32000 bit/s at 8000 Hz gives 4, so 640 samples need 320 bytes.
  Bytes encoded(qcodec_get_bitrate(encoder.get()) / qcodec_get_rate(encoder.get()) * samples.size() / 8);
  size_t size = 0;
  for (; !samples.empty() && samples.size() >= step; samples = samples.subspan(step)) {
    size += std::max(
        qcodec_encode(encoder.get(), samples.data(), static_cast<int>(step), encoded.data() + size), 0);
  }
  encoded.resize(size);
  return encoded;
}

void moh_init(const std::optional<std::string>& url) {
  if (!url) {
    // Before the removal, so that a running download is cancelled before its target file goes.
    moh_cleanup();
    RemoveFile(kWavPath);
    return;
  }
  if (state.curl.busy()) return LogMessage(kLogError, "MOH download pending");
  MakeDirectories(kWavDirectory);
  MakeDirectories(kScratchDirectory);
  state.curl.Start({"-sSfg", "-w", "%{http_code}", "-o", kWavPath, "--time-cond", kWavPath, *url}, kWavPath,
                   OnCurlEnded);
}

void moh_cleanup() {
  // Cancelled first, so that no finished download starts another import behind the stop request.
  // The running import is not waited for.
  state.curl.Cancel();
  state.import.request_stop();
  for (Copy& copy : state.copies) Install(copy, nullptr);
}

std::optional<moh_player> moh_new(uint32_t codec, uint32_t ptime) {
  // moh_play uses the result of FindCopy without a test, so a codec without a copy has to be
  // turned away here.
  if (!FindCopy(codec)) return std::nullopt;
  return moh_player{codec, ptime};
}

void moh_play(moh_player& player, rtp_session& session, uint32_t timestamp) {
  if (--player.countdown > 0) return;
  // Set before the lock is tried, so a packet left out does not shift the later ones. A ptime of
  // 20 gives 2, a packet on every second call.
  player.countdown = player.ptime / kFrameMs;

  // The media thread never waits: a packet that falls into the swap of the music is left out.
  std::unique_lock lock{state.mutex, std::try_to_lock};
  if (!lock) return;
  const Mapping& mapping = FindCopy(player.codec)->music;
  if (!mapping) return;
  const ByteView music{mapping.get(), mapping.get_deleter().size};
  const size_t size = CodecOf(player.codec).PacketBytes(player.ptime);
  // Also catches an offset left from longer music that has since been replaced. With 240-byte
  // packets and 2560 bytes of music, ten packets reach 2400 and the last 160 bytes are skipped.
  if (player.offset + size > music.size()) player.offset = 0;
  Octets<kMaxPacketBytes> payload;
  // The modulo matters only when the music is shorter than one packet, such as 640 bytes for a
  // packet of 800.
  for (size_t i = 0; i < size; ++i) payload[i] = music[player.offset++ % music.size()];
  // The payload is a copy, so sending needs no lock and the music may be unmapped meanwhile.
  lock.unlock();
  rtp_session_send(session, timestamp, MutableBytes{payload}.first(size));
}
