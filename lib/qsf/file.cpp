#include "lib/qsf/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include "lib/platform/fd.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinksInARow = 8;

Fd Open(const fs::path& path, int flags, mode_t mode = 0) {
  return Fd{open(path.c_str(), flags | O_CLOEXEC, mode)};
}

bool OpenAndWrite(const std::string& path, int flags, std::string_view content, mode_t mode) {
  const Fd file = Open(path, O_WRONLY | O_CREAT | flags, mode);
  return file && WriteAll(file.get(), wire::AsBytes(content));
}

// Where the path leads, even when nothing is there yet.
fs::path FollowLinks(fs::path path) {
  std::error_code error;
  for (int i = 0; i < kMaxLinksInARow && fs::is_symlink(path, error); ++i) {
    path = path.parent_path() / fs::read_symlink(path, error);
  }
  return path;
}

bool WriteAndSync(const fs::path& path, std::string_view content, mode_t mode) {
  const Fd file = Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
  return file && fchmod(file.get(), mode) == 0 && WriteAll(file.get(), wire::AsBytes(content)) &&
         fsync(file.get()) == 0;
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& path) {
  const Fd file = Open(path, O_RDONLY);
  if (!file) return std::nullopt;
  std::string content;
  std::array<char, 16384> block;
  while (const ssize_t size = TEMP_FAILURE_RETRY(read(file.get(), block.data(), block.size()))) {
    if (size < 0) return std::nullopt;
    content.append(block.data(), size);
  }
  return content;
}

bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode) {
  const fs::path target = FollowLinks(path);
  const fs::path temporary = target.string() + ".new";
  if (!WriteAndSync(temporary, content, mode) || rename(temporary.c_str(), target.c_str()) != 0) {
    const int cause = errno;
    unlink(temporary.c_str());
    errno = cause;
    return false;
  }
  if (const Fd directory = Open(target.parent_path(), O_RDONLY | O_DIRECTORY)) fsync(directory.get());
  return true;
}

bool WriteFile(const std::string& path, std::string_view content, mode_t mode) {
  return OpenAndWrite(path, O_TRUNC, content, mode);
}

// A full disk may take the first part of a line: that is cut off again, so that the next line does not go on
// from half of this one.
bool AppendToFile(const std::string& path, std::string_view content, mode_t mode) {
  const Fd file = Open(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  struct stat before {};
  if (!file || fstat(file.get(), &before) != 0) return false;
  if (WriteAll(file.get(), wire::AsBytes(content))) return true;
  const int cause = errno;
  if (ftruncate(file.get(), before.st_size) == 0) errno = cause;  // else errno says why the part stays
  return false;
}

bool WriteAll(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(fd, bytes.data(), bytes.size()));
    if (written < 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::optional<uint64_t> FileSize(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_size;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

bool MakeDirectories(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) errno = error.value();
  return !error;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry{path, error}, end; !error && entry != end; entry.increment(error)) {
    names.push_back(entry->path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}
