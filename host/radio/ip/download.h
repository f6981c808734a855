// Fetches a firmware image over HTTP, on the event loop.
#pragma once

#include <optional>
#include <string>

#include "lib/qsf/stream.h"

namespace radio {

// For "http://<IP address>:<port>/<path>". `on_end` gets the body of a 200 answer, and nothing otherwise.
// When the download cannot even begin, the stream is not open and there is no call.
Stream StartDownload(std::string_view url, std::function<void(std::optional<std::string>)> on_end);

}  // namespace radio
