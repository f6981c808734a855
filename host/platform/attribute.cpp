// Attributes on a PC: those of the simulated board's drivers, else files below board_link::kAttributeFolder,
// else, for reading only, the PC's own /proc.
#include "lib/platform/attribute.h"

#include <cerrno>

#include "host/platform/board_link.h"
#include "lib/platform/attribute_file.h"

namespace platform {
namespace {

using board_link::Kind;

std::string SandboxFile(const std::string& path) { return board_link::kAttributeFolder + path; }

// A file in the sandbox's folder hides the PC's own /proc entry. Any other path keeps its sandbox
// name even when nothing is there, so the read then fails instead of reaching the PC.
std::string ReadableFile(const std::string& path) {
  const bool provided = access(SandboxFile(path).c_str(), F_OK) == 0;
  return provided || !path.starts_with("/proc/") ? SandboxFile(path) : path;
}

}  // namespace

bool AttributeExists(const std::string& path) {
  return board_link::CallOnce({.kind = Kind::kFindAttribute, .data = path}).value == 0 ||
         access(ReadableFile(path).c_str(), F_OK) == 0;
}

std::optional<std::string> ReadAttribute(const std::string& path) {
  board_link::Message answer = board_link::CallOnce({.kind = Kind::kReadAttribute, .data = path});
  // -ENOENT means that no board runs or that the board itself gave this answer, and only then is
  // the file tried. Other errors end the read.
  if (answer.value == -ENOENT) return ReadAttributeFile(ReadableFile(path));
  if (board_link::ResultOf(answer) < 0) return std::nullopt;
  return std::move(answer.data);
}

bool WriteAttribute(const std::string& path, std::string_view bytes) {
  // The value marks where the path stops: "/proc/a" and "1" travel as "/proc/a1" with 7.
  const board_link::Message answer = board_link::CallOnce(
      {.kind = Kind::kWriteAttribute, .value = std::ssize(path), .data = path + std::string{bytes}});
  // Not ReadableFile, which could turn a write towards the PC's /proc.
  if (answer.value == -ENOENT) return WriteAttributeFile(SandboxFile(path), bytes);
  return board_link::ResultOf(answer) >= 0;
}

}  // namespace platform
