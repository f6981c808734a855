#include "server/sip/transport/framer.h"

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace sip {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr size_t kMaxHeaderSize = 65533;
constexpr size_t kMaxMessageSize = 0x3FFFF;

// A negative one comes out far too large. White space may stand between a header's name and its colon.
uint64_t ContentLength(std::string_view header) {
  for (size_t start = header.find("\r\n"); start != std::string_view::npos;) {
    const size_t end = header.find("\r\n", start + 2);
    const std::string_view line = header.substr(start + 2, end - std::min(end, start + 2));
    start = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    if (EqualsIgnoreCase(name, "content-length") || EqualsIgnoreCase(name, "l"))
      return std::min<uint64_t>(LeadingNumber(Trim(line.substr(colon + 1))), INT32_MAX);
  }
  return 0;
}

}  // namespace

std::optional<std::string> StreamFramer::Next() {
  if (length_ == 0 && !FindLength()) return std::nullopt;
  if (buffer_.size() < length_) return std::nullopt;
  std::string message = buffer_.substr(0, length_);
  Drop(length_);
  return message;
}

bool StreamFramer::FindLength() {
  if (searched_ == 0) Drop(buffer_.find_first_not_of("\r\n"));  // keep-alives and their answers

  const size_t end = buffer_.find(kHeaderEnd, searched_);
  if (end == std::string::npos) {
    searched_ = buffer_.size() - std::min(buffer_.size(), kHeaderEnd.size() - 1);
    if (buffer_.size() < kMaxHeaderSize) return false;
    LogMessage(kLogError, "SIP TCP receive cannot find header end in buffer");
    Drop(buffer_.size());
    return false;
  }
  const uint64_t length = end + kHeaderEnd.size() + ContentLength(std::string_view{buffer_}.substr(0, end));
  if (length > kMaxMessageSize) {
    LogMessage(kLogError, "SIP TCP receive message too large: %u bytes", static_cast<unsigned>(length));
    Drop(buffer_.size());
    return false;
  }
  length_ = length;
  return true;
}

void StreamFramer::Drop(size_t count) {
  buffer_.erase(0, count);
  if (buffer_.empty()) buffer_.shrink_to_fit();
  searched_ = length_ = 0;
}

}  // namespace sip
