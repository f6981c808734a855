// Files that hold one binary buffer as a blob image of format "B".
#pragma once

#include <string>

#include "lib/wire/bytes.h"

namespace admin {

// Whether the file was written. A failure is reported on standard output, except by the quiet form.
bool write_binary_file(ByteView buffer, const std::string& path);
bool WriteBinaryFileQuietly(ByteView buffer, const std::string& path);

// 0, or -1 with `buffer` untouched when the file is missing, is no valid image or holds more than fits.
// A shorter buffer fills only the start.
int read_binary_file(MutableBytes buffer, const std::string& path);

}  // namespace admin
