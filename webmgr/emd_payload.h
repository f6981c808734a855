// What every command uses to read EMD answers and to build requests, and the escaping of texts from the
// server before they enter a JSON answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webmgr/webmgr.h"

namespace webmgr {

inline constexpr uint8_t kUserDataEvent = 0x22;
inline constexpr uint8_t kGainSettingEvent = 0x36;
inline constexpr uint8_t kAdminOptionsEvent = 0x38;
inline constexpr uint8_t kSystemOptionsEvent = 0x24;
inline constexpr uint8_t kTraceEvent = 0x33;
inline constexpr uint8_t kMsfEvent = 0x21;

enum class Escape { kLatin1 = 0, kHexBytes = 1 };

// Characters that would end a JSON string or a field of the pages become HTML references.
std::string HtmlEscaped(std::string_view text);
// The same, and every byte from 0x80 up as "&#N;": for texts of unknown character set.
std::string HtmlEscapedAscii(std::string_view text);

// The NUL-terminated text at `position` of the payload, HTML-escaped and with its non-ASCII bytes escaped by
// `mode`, cut to `size` - 1 characters; `position` moves behind the text and its NUL.
std::string strEncode(Escape mode, size_t size, ByteView payload, size_t& position);

// False, with the "Invalid packed format" answer in cgi.output, when the payload is not `expected` long.
bool IsEmdMsgValid(const EmdFrame& message, size_t expected);
bool IsAdminOptionsMsg(const EmdFrame& message, uint8_t sub_event);

// The NUL-terminated text at `position`, cut to `size` - 1; nothing, and logged, past the payload's end.
std::optional<std::string> GetNullTerminatedStrArray(size_t size, ByteView payload, size_t& position);

// Appends the text (at most `max_length` - 1 characters) and its NUL; false when it was empty or cut.
bool PutNullTerminatedStr(std::vector<uint8_t>& buffer, size_t limit, std::string_view text,
                          size_t max_length);

ssize_t SendTraceLevelReq(uint8_t level);

// Appends to the answer, never beyond its buffer.
void AppendOutput(std::string_view text);

}  // namespace webmgr
