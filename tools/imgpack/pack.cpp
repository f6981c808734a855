#include "tools/imgpack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "lib/platform/fd.h"
#include "lib/qcrypt/qcrypt.h"

namespace imgpack {
namespace {

constexpr size_t kBlockSize = 128 * 1024;

int Fail(const std::string& what) {
  std::perror(what.c_str());
  return 1;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, bytes, size);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Two decimal digits, the first in the high nibble.
uint8_t Bcd(int number) { return static_cast<uint8_t>(number / 10 % 10 << 4 | number % 10); }

}  // namespace

Octets<4> MinimumPcs(std::string_view text) {
  Octets<4> pcs{};
  std::copy_n(text.begin(), std::min(text.size(), pcs.size()), pcs.begin());
  std::replace(pcs.begin(), pcs.end(), uint8_t{'_'}, uint8_t{'-'});
  return pcs;
}

std::optional<Octets<4>> MaximumPcs(const std::string& time_stamp) {
  std::tm time{};
  if (!strptime(time_stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &time)) return std::nullopt;
  return Octets<4>{'T', Bcd(time.tm_year % 100), Bcd(time.tm_mon + 1), Bcd(time.tm_mday)};
}

int Pack(const PcsRange& range, const std::string& input_path, const std::string& output_path) {
  const Fd input{open(input_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!input) return Fail(input_path);
  Fd output{open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (!output) return Fail(output_path);
  struct stat status {};
  if (fstat(input.get(), &status) != 0) return Fail(input_path);

  ImageHeader header{};
  std::copy_n(kMagic, header.magic.size(), header.magic.begin());
  header.word1 = 1;
  header.word2 = 1;
  header.word3 = 5;
  header.min_pcs = range.min_pcs;
  header.max_pcs = range.max_pcs;
  header.payload_size = static_cast<uint32_t>(status.st_size);
  auto* const header_bytes = reinterpret_cast<uint8_t*>(&header);
  qcrypt::Digest digest = qcrypt_digest_new(qcrypt::DigestType::kMd5);
  qcrypt_digest_update(digest, {header_bytes, kDigestedHeader});

  if (lseek(output.get(), sizeof header, SEEK_SET) < 0) return Fail(output_path);
  const std::unique_ptr<uint8_t[]> block{new (std::nothrow) uint8_t[kBlockSize]};
  if (!block) return Fail("malloc");
  for (;;) {
    const ssize_t count = read(input.get(), block.get(), kBlockSize);
    if (count < 0) return Fail(input_path);
    qcrypt_digest_update(digest, {block.get(), static_cast<size_t>(count)});
    if (!WriteAll(output.get(), block.get(), static_cast<size_t>(count))) return Fail(output_path);
    if (static_cast<size_t>(count) < kBlockSize) break;
  }

  qcrypt_digest_final(digest, header.digest);
  if (lseek(output.get(), 0, SEEK_SET) < 0 || !WriteAll(output.get(), header_bytes, sizeof header))
    return Fail(output_path);
  // Some file systems report a failed write only here.
  if (close(output.release()) != 0) return Fail(output_path);
  return 0;
}

}  // namespace imgpack
