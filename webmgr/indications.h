// Unsolicited EMD messages into the status files that the CGI program's status commands read.
#pragma once

#include <deque>
#include <string>

#include "webmgr/webmgr.h"

namespace webmgr {

// True when the message was consumed and goes no further.
bool HandleIndication(const EmdFrame& message);

// Appends the text, with each doubled line break made single; false when it is too short or the file cannot
// be opened.
bool AppendTextFile(const char* path, std::string_view text, size_t size);

struct TraceStatus {
  uint16_t source;
  std::string text;
};
std::deque<TraceStatus>& TraceStatusQueue();

const char* EmailStatusText(uint8_t status);

// A text of an MSF line: '~' separates the fields there, so it and bytes from 0x80 up are written "&#N;".
std::string MsfText(ByteView payload, size_t& position, size_t size);

}  // namespace webmgr
