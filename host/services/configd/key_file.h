// The file that the configuration daemon keeps its keys in: one `<key name="...">value</key>` to a line.
#pragma once

#include "lib/qsf/config_protocol.h"

namespace configd {

inline const std::string kKeyFileFolder = "/bp_data/config";
inline const std::string kKeyFile = kKeyFileFolder + "/config.xml";

std::string FormatKeyFile(const ConfigKeys& keys);

// Nothing when the text is damaged.
std::optional<ConfigKeys> ParseKeyFile(std::string_view text);

}  // namespace configd
