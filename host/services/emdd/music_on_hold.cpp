// A new music on hold: the uploaded sound file is checked, put where the media-resource manager looks for it,
// and the manager is told.
#include <algorithm>
#include <cstdio>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/settings.h"
#include "proto/signal/mr_maintenance.h"

namespace emdd {
namespace {

constexpr char kUploadFolder[] = "/var/www/boa/html/upload/";
constexpr char kMohFolder[] = "/data/lib/qgap/moh";
constexpr char kMohFile[] = "/data/lib/qgap/moh/moh.wav";

enum MohStatus : uint8_t { kInstalled = 0, kNotWav = 1, kBadFormat = 2 };

// What the media resources play, in the one layout that they read: a 16-byte format chunk right behind the
// RIFF head, for 16-bit PCM, mono, 8000 samples a second, and the samples right behind it. Anything else they
// refuse, so it is refused here rather than announced as installed.
constexpr uint16_t kPcm = 1;
constexpr uint32_t kSampleRate = 8000;
constexpr uint16_t kSampleBits = 16;

MohStatus Check(ByteView file) {
  wire::Reader in{file};
  const std::string_view riff = wire::AsText(in.bytes(4));
  in.skip(4);
  const std::string_view wave = wire::AsText(in.bytes(4));
  if (!in.ok() || riff != "RIFF" || wave != "WAVE") return kNotWav;
  const std::string_view format_chunk = wire::AsText(in.bytes(4));
  in.skip(4);
  const uint16_t coding = in.le16();
  const uint16_t channels = in.le16();
  const uint32_t rate = in.le32();
  in.skip(6);
  const uint16_t bits = in.le16();
  const std::string_view data_chunk = wire::AsText(in.bytes(4));
  const uint32_t data_size = in.le32();
  const bool playable = format_chunk == "fmt " && coding == kPcm && channels == 1 && rate == kSampleRate &&
                        bits == kSampleBits && data_chunk == "data" && data_size != 0;
  return in.ok() && playable ? kInstalled : kBadFormat;
}

// {u8, the name of the uploaded file}: the name must stay inside the upload folder.
void Install(const EmdMessage& request) {
  wire::Reader in{request.payload};
  in.u8();
  const std::string_view name = in.text();
  if (!in.ok()) return LogMalformedEmd(request);
  // The web's upload lands at upload//moh.wav.
  std::string_view inside = name;
  if (inside.starts_with(kUploadFolder)) {
    inside.remove_prefix(sizeof(kUploadFolder) - 1);
    inside.remove_prefix(std::min(inside.find_first_not_of('/'), inside.size()));
  }
  MohStatus status = kBadFormat;
  if (!inside.empty() && !inside.starts_with('/') && inside.find("..") == std::string_view::npos) {
    const std::string path = kUploadFolder + std::string{inside};
    const std::optional<std::string> file = ReadFile(path);
    status = file ? Check(wire::AsBytes(*file)) : kNotWav;
    if (status == kInstalled && !(MakeDirectories(kMohFolder) && rename(path.c_str(), kMohFile) == 0)) {
      LogMessage(kLogError, "Cannot put the music on hold in %s: %m", kMohFile);
      status = kBadFormat;
    }
  }
  Answer(request, MOH_NEW_FILE_CFM, wire::Writer{}.u8(status).view());
  if (status == kInstalled)
    SendSignal(NewSignal(), MR_MANAGE_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_MOH_LOAD_req);
}

}  // namespace

void InstallMusicOnHold(const EmdMessage& request) { Install(request); }

}  // namespace emdd
