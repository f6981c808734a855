// Attributes on the board: the kernel's own files.
#include "lib/platform/attribute.h"

#include "lib/platform/attribute_file.h"

namespace platform {

bool AttributeExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::optional<std::string> ReadAttribute(const std::string& path) { return ReadAttributeFile(path); }

bool WriteAttribute(const std::string& path, std::string_view bytes) {
  return WriteAttributeFile(path, bytes);
}

}  // namespace platform
