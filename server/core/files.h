// Moving files, and what the automatic firmware updates share.
#pragma once

#include <chrono>
#include <optional>
#include <string>

// Moves the first file and then, if that went well, the second, also to another file system. A pair with an
// empty name is passed over.
bool MoveFiles(const std::string& source1, const std::string& source2, const std::string& target1,
               const std::string& target2);

// The first two words of the file beside a firmware image; a missing word is empty.
struct VersionFileInfo {
  std::string version;
  std::string build;
};

std::optional<VersionFileInfo> AutoUpdateGetVersionFileInfo(const std::string& path);

// A slot is a half hour of the day, 0 to 47.
inline constexpr int kImmediateSlot = -1;

// The slot that "hours:minutes" lies in; any other text is kImmediateSlot.
int ParseStartSlot(const std::string& text);

// The time on GetClock() at which the slot next begins; during its first minute that is now.
std::chrono::milliseconds GetAutoRestartClock(int slot);
