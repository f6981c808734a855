/*
 * Renames files, reads the version text beside a firmware image and turns a time of day into a
 * moment on GetClock(). ParseStartSlot cuts the text down to a slot and GetAutoRestartClock
 * computes when that slot next begins, with kImmediateSlot standing for "now" in both. Nothing is
 * kept between calls.
 */
#include "server/core/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"

namespace {

constexpr size_t kVersionFileLength = 63;
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::chrono::minutes kSlotLength = 30min;

bool MoveFile(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return true;
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  // rename() cannot cross file systems and reports EXDEV, so the content is copied instead. The
  // source goes only after the target has been written.
  if (errno == EXDEV) {
    const auto content = ReadFile(source);
    if (content && ReplaceFile(target, *content) && RemoveFile(source)) return true;
  }
  LogMessage(kLogError, "Cannot move %s to %s: %s", source.c_str(), target.c_str(), std::strerror(errno));
  return false;
}

std::string TakeWord(std::string_view& text) {
  text = Trim(text, kWhiteSpace);
  const std::string_view word = text.substr(0, text.find_first_of(kWhiteSpace));
  text.remove_prefix(word.size());
  return std::string{word};
}

}  // namespace

bool MoveFiles(const std::string& source1, const std::string& source2, const std::string& target1,
               const std::string& target2) {
  return MoveFile(source1, target1) && MoveFile(source2, target2);
}

std::optional<VersionFileInfo> AutoUpdateGetVersionFileInfo(const std::string& path) {
  const auto content = ReadFile(path);
  if (!content) return std::nullopt;
  std::string_view text = wire::TextUpToNul(wire::AsBytes(*content)).substr(0, kVersionFileLength);
  // Braces evaluate from left to right, and each call takes its word off `text`, so the first word
  // becomes the version and the second the build.
  const VersionFileInfo info{TakeWord(text), TakeWord(text)};
  LogMessage(kLogDebug, "%s - VerFile: %s(%s|%s)", __func__, path.c_str(), info.version.c_str(),
             info.build.c_str());
  return info;
}

int ParseStartSlot(const std::string& text) {
  int hours = 0;
  int minutes = 0;
  if (std::sscanf(text.c_str(), "%4d:%4d", &hours, &minutes) != 2) return kImmediateSlot;
  // The division rounds down: "02:45" is 165 minutes and gives slot 5, which begins at 02:30.
  return static_cast<int>((std::chrono::hours{hours} + std::chrono::minutes{minutes}) / kSlotLength);
}

std::chrono::milliseconds GetAutoRestartClock(int slot) {
  if (slot == kImmediateSlot) return GetClock();
  const time_t now = std::chrono::duration_cast<std::chrono::seconds>(GetTime()).count();
  tm local{};
  localtime_r(&now, &local);
  auto wait = slot * kSlotLength - std::chrono::hours{local.tm_hour} - std::chrono::minutes{local.tm_min};
  // A slot already past today means tomorrow's: slot 4 (02:00) at 22:10 gives 120 - 1330 = -1210
  // minutes, and a day more makes 230.
  if (wait < 0min) wait += 24h;
  return GetClock() + wait;
}
