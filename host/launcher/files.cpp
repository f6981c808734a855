#include "host/launcher/files.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace launcher {

namespace fs = std::filesystem;

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string ReadFile(const std::string& path) {
  std::ostringstream content;
  content << std::ifstream{path, std::ios::binary}.rdbuf();
  return content.str();
}

bool WriteFile(const std::string& path, std::string_view content) {
  std::error_code shows_when_opening;
  fs::create_directories(fs::path{path}.parent_path(), shows_when_opening);
  std::ofstream file{path, std::ios::binary};
  return (file << content).flush().good();
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator{folder, missing}) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string OwnBuildFolder() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

}  // namespace launcher
