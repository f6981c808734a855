// An attribute as a file of the running kernel or of a file system: what both sides of the platform share.
#pragma once

#include <fcntl.h>

#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/fd.h"

namespace platform {

inline std::optional<std::string> ReadAttributeFile(const std::string& path) {
  const Fd file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) return std::nullopt;
  std::string text;
  char page[4096];
  ssize_t count = 0;
  while ((count = read(file.get(), page, sizeof page)) > 0) text.append(page, count);
  if (count < 0) return std::nullopt;
  return text;
}

// The kernel takes a page at a time.
inline bool WriteAttributeFile(const std::string& path, std::string_view bytes) {
  const Fd file{open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (!file) return false;
  while (!bytes.empty()) {
    const ssize_t count = write(file.get(), bytes.data(), bytes.size());
    if (count <= 0) return false;
    bytes.remove_prefix(count);
  }
  return true;
}

}  // namespace platform
