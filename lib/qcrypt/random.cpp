// Random bytes from the kernel.
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "lib/platform/fd.h"
#include "lib/qcrypt/qcrypt.h"

// The device stays open once a call has opened it; after a failed open, the next call tries again.
int qcrypt_random_bytes(qcrypt::Output buffer) {
  static std::mutex mutex;
  static Fd device;
  const std::lock_guard lock{mutex};

  if (!device) device.reset(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!device) {
    std::fprintf(stderr, "Random number device: %s\n", std::strerror(errno));
    return -1;
  }
  while (!buffer.empty()) {
    const ssize_t got = read(device.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes sets no errno, so EIO stands in for it. After -1 the buffer may be partly
    // filled.
    if (got <= 0) {
      std::fprintf(stderr, "Error reading RNG: %s\n", std::strerror(got < 0 ? errno : EIO));
      return -1;
    }
    buffer = buffer.subspan(static_cast<size_t>(got));
  }
  return 0;
}
