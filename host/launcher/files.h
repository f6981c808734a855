// Whole files and folders in one call, for the launcher and the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

bool FileExists(const std::string& path);

// Empty when the file cannot be read.
std::string ReadFile(const std::string& path);

// Makes the folders on the way.
bool WriteFile(const std::string& path, std::string_view content);

// The paths of a folder's entries, sorted; none when it is missing.
std::vector<std::string> ListFolder(const std::string& folder);

// The build tree that the running program belongs to.
std::string OwnBuildFolder();

}  // namespace launcher
