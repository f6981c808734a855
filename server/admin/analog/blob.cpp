// An image is: magic, flags, total length, the format as a text, the buffer's length, the buffer. The two
// lengths are in the byte order of the machine that wrote it. The unit reports on standard error, as the
// tools that read these files on a workstation do.
#include "server/admin/analog/blob.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/qsf/file.h"
#include "lib/wire/fields.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace admin {
namespace {

constexpr Octets<3> kMagic{0x74, 0x70, 0x6C};
constexpr uint8_t kBigEndianFlag = 0x01;
constexpr std::string_view kFormat = "B";
constexpr std::string_view kFormatCharacters = "AS(iucsBfIU#)";
constexpr size_t kPrefixLength = 8;  // magic, flags and total length
constexpr size_t kShortestImage = 9;
constexpr size_t kHeadLength = 14;

constexpr char kInvalid[] = "not a valid blob file\n";

struct Loaded {
  ByteView buffer;
  const char* fault = nullptr;  // none when the image is empty
};

// Every length is checked against the bytes at hand before it is used.
Loaded blob_load(ByteView image) {
  if (image.empty()) return {.fault = ""};
  if (image.size() < kPrefixLength) return {.fault = "internal error\n"};
  wire::Reader in{image};
  if (in.record<Octets<3>>() != kMagic) return {.fault = "blob_gather_fd_blocking: non-blob input\n"};
  const uint8_t flags = in.u8();
  const auto length = [&] { return flags & kBigEndianFlag ? in.be32() : in.le32(); };
  const uint32_t total = length();
  if (total < kShortestImage || total != image.size() || (flags & ~kBigEndianFlag) != 0)
    return {.fault = kInvalid};

  const std::string_view format = in.text();
  if (!in.ok() || format.find_first_not_of(kFormatCharacters) != std::string_view::npos)
    return {.fault = kInvalid};
  if (format != kFormat) return {.fault = "format signature mismatch\n"};

  const ByteView buffer = in.bytes(length());
  if (!in.ok() || !in.empty()) return {.fault = kInvalid};
  return {.buffer = buffer};
}

}  // namespace

bool WriteBinaryFileQuietly(ByteView buffer, const std::string& path) {
  wire::Writer out;
  out.bytes(kMagic).u8(kBigEndianFlag).be32(kHeadLength + buffer.size()).text(kFormat);
  out.be32(buffer.size()).bytes(buffer);
  return ReplaceFile(path, wire::AsText(out.view()), kSecretFile);
}

bool write_binary_file(ByteView buffer, const std::string& path) {
  if (WriteBinaryFileQuietly(buffer, path)) return true;
  printf("%s could not open file descriptor.\n", __func__);
  return false;
}

int read_binary_file(MutableBytes buffer, const std::string& path) {
  const std::optional<std::string> image = ReadFile(path);
  if (!image) {
    if (errno != ENOENT) fprintf(stderr, "blob_gather_fd_blocking failed: %s\n", strerror(errno));
    return -1;
  }
  const Loaded loaded = blob_load(wire::AsBytes(*image));
  if (loaded.fault) {
    fputs(loaded.fault, stderr);
    return -1;
  }
  // The table has shrunk since the file was written: its defaults are better than a part of it.
  if (loaded.buffer.size() > buffer.size()) {
    fprintf(stderr, "%s holds %zu bytes for a table of %zu\n", path.c_str(), loaded.buffer.size(),
            buffer.size());
    return -1;
  }
  wire::CopyBytes(loaded.buffer, buffer);
  return 0;
}

}  // namespace admin
