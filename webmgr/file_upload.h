// The EMD file upload: a file that the web server stored goes to the server in pieces of 1000 bytes, each
// sent once the server accepted the one before.
#pragma once

#include <cstdint>
#include <string>

#include "webmgr/webmgr.h"

namespace webmgr {

// Opens the file and sends the start message; 0, or -1 (errno set) when the file cannot be read or the
// message not sent.
int StartFileUpload(uint16_t file_type, const std::string& path);

// The confirm operation of the commands that upload a file and have no answers of their own.
int FileUploadCfm(const EmdFrame& message);

}  // namespace webmgr
