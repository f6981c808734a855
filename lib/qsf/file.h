// Whole-file operations. On failure errno says why; the caller knows what is worth logging.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/wire/bytes.h"

inline constexpr mode_t kPublicFile = 0644;
inline constexpr mode_t kSecretFile = 0600;

std::optional<std::string> ReadFile(const std::string& path);

// Writes to a temporary name, syncs and renames: after a crash the file is wholly old or wholly new.
// A symbolic link is followed, not replaced.
bool ReplaceFile(const std::string& path, std::string_view content, mode_t mode = kPublicFile);

// For files that need not survive a crash.
bool WriteFile(const std::string& path, std::string_view content, mode_t mode = kPublicFile);
// What does not fit on the disk whole is not appended at all.
bool AppendToFile(const std::string& path, std::string_view content, mode_t mode = kPublicFile);

// Writes everything to a blocking descriptor.
bool WriteAll(int fd, ByteView bytes);

bool FileExists(const std::string& path);
std::optional<uint64_t> FileSize(const std::string& path);

// True also when there was no such file.
bool RemoveFile(const std::string& path);

bool MakeDirectories(const std::string& path);

// The names in the directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);
