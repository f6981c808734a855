// Texts in EMD payloads are NUL-terminated and packed one behind the other; numbers are little-endian.
#include "webmgr/emd_payload.h"

#include <cstring>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace webmgr {
namespace {

constexpr size_t kWorkLimit = 2041;

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string work;
  for (const char c : text) {
    if (work.size() > kWorkLimit) break;
    switch (c) {
      case '\n':
      case '\r': work += "&#10;"; break;
      case '"': work += "&quot;"; break;
      case '%': work += "&#37;"; break;
      case '&': work += "&amp;"; break;
      case '\'': work += "&#039;"; break;
      case ':': work += "&#58;"; break;
      case '<': work += "&lt;"; break;
      case '>': work += "&gt;"; break;
      case '\\': work += "&#92;"; break;
      default:
        // Any other control character would make the answer invalid JSON.
        if (static_cast<uint8_t>(c) < 0x20) {
          work += Format("&#%d;", c);
        } else {
          work += c;
        }
    }
  }
  return work;
}

std::string HtmlEscapedAscii(std::string_view text) {
  std::string ascii;
  for (const char c : HtmlEscaped(text)) {
    const auto byte = static_cast<uint8_t>(c);
    ascii += byte >= 0x80 ? Format("&#%d;", byte) : std::string(1, c);
  }
  return ascii;
}

namespace {

// The number of bytes of the UTF-8 character that begins with `lead`; 1 for a stray byte.
size_t Utf8Length(uint8_t lead, std::string_view rest) {
  size_t length = 1;
  if (lead >= 0xC0 && lead < 0xE0)
    length = 2;
  else if (lead >= 0xE0 && lead < 0xF0)
    length = 3;
  else if (lead >= 0xF0 && lead < 0xF8)
    length = 4;
  for (size_t i = 1; i < length; ++i) {
    if (i >= rest.size() || (static_cast<uint8_t>(rest[i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

}  // namespace

std::string strEncode(Escape mode, size_t size, ByteView payload, size_t& position) {
  // At the last byte there is at most a terminator left.
  if (position + 1 >= payload.size()) {
    position = payload.size();
    return "";
  }
  const auto* start = reinterpret_cast<const char*>(payload.data()) + position;
  const size_t length = strnlen(start, payload.size() - position);
  const std::string_view source{start, length};
  position += length + 1;
  const std::string work = HtmlEscaped(source);
  std::string encoded;
  // A cut is logged by its sizes alone: the text may be a password.
  for (size_t i = 0; i < work.size();) {
    const auto byte = static_cast<uint8_t>(work[i]);
    if (byte < 0x80) {
      if (encoded.size() + 1 >= size) {
        LogMessage(kLogError, "#%s - dest is tooo short1(%zu) text of %zu", "strEncode", size, work.size());
        break;
      }
      encoded += work[i++];
      continue;
    }
    if (encoded.size() + 3 >= size) {
      LogMessage(kLogError, "#%s - dest is tooo short0(%zu) text of %zu", "strEncode", size, work.size());
      break;
    }
    if (mode == Escape::kHexBytes) {
      encoded += Format("~%02X", byte);
      ++i;
      continue;
    }
    // Latin-1 escape of one whole character; one without a Latin-1 code, or a stray byte, becomes "~2e".
    const size_t taken = Utf8Length(byte, std::string_view{work}.substr(i));
    uint32_t code = '.';
    if (taken == 2 && byte <= 0xC3)
      code = ((byte & 0x1F) << 6 | (static_cast<uint8_t>(work[i + 1]) & 0x3F)) & 0xFF;
    encoded += Format("~%x", code);
    i += taken;
  }
  return encoded;
}

bool IsEmdMsgValid(const EmdFrame& message, size_t expected) {
  if (message.payload.size() == expected) return true;
  LogMessage(kLogError, "%s - Packet size mismatch got: %d must be: %d", "IsEmdMsgValid",
             static_cast<int>(message.payload.size()), static_cast<int>(expected));
  State().cgi.output = "{\"error\": \"Invalid packed format\"}";
  return false;
}

bool IsAdminOptionsMsg(const EmdFrame& message, uint8_t sub_event) {
  return message.event == kAdminOptionsEvent && message.sub_event == sub_event;
}

std::optional<std::string> GetNullTerminatedStrArray(size_t size, ByteView payload, size_t& position) {
  if (position >= payload.size()) {
    LogMessage(kLogError, "%s - SrcOffset(%d) longer than SrcMaxLength(%d)", "GetNullTerminatedStrArray",
               static_cast<int>(position), static_cast<int>(payload.size()));
    position = payload.size();
    return std::nullopt;
  }
  const auto* start = reinterpret_cast<const char*>(payload.data()) + position;
  const size_t length = strnlen(start, payload.size() - position);
  position += length + 1;
  return std::string{start, std::min(length, size - 1)};
}

bool PutNullTerminatedStr(std::vector<uint8_t>& buffer, size_t limit, std::string_view text,
                          size_t max_length) {
  if (buffer.size() >= limit) return false;
  const size_t room = limit - buffer.size() - 1;
  const size_t kept = std::min({text.size(), max_length - 1, room});
  buffer.insert(buffer.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(kept));
  buffer.push_back(0);
  return !text.empty() && kept == text.size();
}

ssize_t SendTraceLevelReq(uint8_t level) {
  const uint8_t payload[] = {level};
  return SendEmd(kTraceEvent, 0x27, payload);
}

void AppendOutput(std::string_view text) {
  std::string& output = State().cgi.output;
  output.append(
      text.substr(0, std::min(text.size(), kAnswerLimit - 1 - std::min(output.size(), kAnswerLimit - 1))));
}

}  // namespace webmgr
