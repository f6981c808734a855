// An image is: magic, flags, total length, the format as a text, the buffer's length, the buffer. The two
// lengths are in the byte order of the machine that wrote it.
#include "server/admin/analog/blob.h"

#include <cerrno>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/wire/fields.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace admin {
namespace {

constexpr Octets<3> kMagic{0x74, 0x70, 0x6C};
constexpr uint8_t kBigEndianFlag = 0x01;
constexpr std::string_view kFormat = "B";
constexpr std::string_view kFormatCharacters = "AS(iucsBfIU#)";
constexpr size_t kHeadLength = 14;

constexpr char kInvalid[] = "not a valid blob file";

struct Loaded {
  ByteView buffer;
  const char* fault = nullptr;
};

Loaded blob_load(ByteView image) {
  wire::Reader in{image};
  if (in.record<Octets<3>>() != kMagic) return {.fault = "blob_gather_fd_blocking: non-blob input"};
  const uint8_t flags = in.u8();
  const auto length = [&] { return flags & kBigEndianFlag ? in.be32() : in.le32(); };
  if (length() != image.size() || (flags & ~kBigEndianFlag) != 0) return {.fault = kInvalid};

  const std::string_view format = in.text();
  if (!in.ok() || format.find_first_not_of(kFormatCharacters) != std::string_view::npos)
    return {.fault = kInvalid};
  if (format != kFormat) return {.fault = "format signature mismatch"};

  const ByteView buffer = in.bytes(length());
  if (!in.ok() || !in.empty()) return {.fault = kInvalid};
  return {.buffer = buffer};
}

}  // namespace

bool write_binary_file(ByteView buffer, const std::string& path) {
  wire::Writer out;
  out.bytes(kMagic).u8(kBigEndianFlag).be32(kHeadLength + buffer.size()).text(kFormat);
  out.be32(buffer.size()).bytes(buffer);
  if (ReplaceFile(path, wire::AsText(out.view()), kSecretFile)) return true;
  LogMessage(kLogError, "%s could not open file descriptor. %s: %m", __func__, path.c_str());
  return false;
}

int read_binary_file(MutableBytes buffer, const std::string& path) {
  const std::optional<std::string> image = ReadFile(path);
  if (!image) {
    if (errno != ENOENT) LogMessage(kLogError, "%s: blob_gather_fd_blocking failed: %m", path.c_str());
    return -1;
  }
  Loaded loaded = blob_load(wire::AsBytes(*image));
  if (loaded.buffer.size() > buffer.size()) loaded.fault = "holds more than its table";
  if (loaded.fault) {
    LogMessage(kLogError, "%s: %s", path.c_str(), loaded.fault);
    return -1;
  }
  wire::CopyBytes(loaded.buffer, buffer);
  return 0;
}

}  // namespace admin
