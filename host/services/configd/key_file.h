// The file that the configuration daemon keeps its keys in: one `<key name="...">value</key>` to a line.
#pragma once

#include "lib/qsf/config_protocol.h"

namespace configd {

inline const std::string kKeyFileFolder = "/bp_data/config";
inline const std::string kKeyFile = kKeyFileFolder + "/config.xml";
// A copy of the last file written whole, for a start that finds the file damaged.
inline const std::string kKeyFileCopy = kKeyFile + ".1";

std::string FormatKeyFile(const ConfigKeys& keys);

// Nothing when the text is damaged.
std::optional<ConfigKeys> ParseKeyFile(std::string_view text);

// What can be read of a damaged text: each key whose line parses.
ConfigKeys ReadableKeys(std::string_view text);

}  // namespace configd
