// The codes by which a native handset can ask the server about itself.
#pragma once

#include <optional>
#include <string>

namespace sip {

// The text to show; nothing when the keys are no service code.
std::optional<std::string> ServiceCodeAnswer(std::string_view keys);

}  // namespace sip
