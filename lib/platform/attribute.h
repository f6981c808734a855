// The files under /sys and /proc through which the drivers show their state and take commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

bool AttributeExists(const std::string& path);

// The whole text; nothing, with errno, when the attribute is missing or unreadable.
std::optional<std::string> ReadAttribute(const std::string& path);

// Writes all of `bytes` from the attribute's start; false, with errno, when the driver refuses them.
bool WriteAttribute(const std::string& path, std::string_view bytes);

}  // namespace platform
