#include "server/sip/transport/framer.h"

#include <utility>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace sip {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr size_t kMaxHeaderSize = 65533;
constexpr size_t kMaxMessageSize = 0x3FFFF;

// Only a line that begins so can name the length: its name, trimmed, is "Content-Length" or "l".
bool MayNameTheLength(std::string_view line) {
  return !line.empty() && std::string_view{"CcLl\r\n"}.find(line.front()) != std::string_view::npos;
}

bool GoesOn(std::string_view line) { return line.starts_with(' ') || line.starts_with('\t'); }

// None when it is no number, or when two lengths differ: the stream could be cut after either. White space
// may stand between a header's name and its colon, and a value goes on over lines that begin with white
// space; where one does, the lines are joined and read again.
std::optional<uint64_t> ContentLength(std::string_view header, bool unfolded = false) {
  std::optional<uint64_t> length;
  for (size_t start = header.find("\r\n"); start != std::string_view::npos;) {
    const size_t end = header.find("\r\n", start + 2);
    const std::string_view line = header.substr(start + 2, end - std::min(end, start + 2));
    if (!unfolded && (GoesOn(line) || (end != std::string_view::npos && GoesOn(header.substr(end + 2)))))
      return ContentLength(ReplaceAll(ReplaceAll(header, "\r\n ", " "), "\r\n\t", " "), true);
    start = end;
    if (!MayNameTheLength(line)) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    if (!EqualsIgnoreCase(name, "content-length") && !EqualsIgnoreCase(name, "l")) continue;
    const auto value = ParseNumber<uint64_t>(Trim(line.substr(colon + 1)));
    if (!value || (length && *length != *value)) return std::nullopt;
    length = value;
  }
  return length.value_or(0);
}

}  // namespace

std::optional<std::string> StreamFramer::Next() {
  if (fault_ != Fault::kNone) return std::nullopt;
  if (length_ == 0 && !FindLength()) return std::nullopt;
  if (buffer_.size() < length_) return std::nullopt;
  if (buffer_.size() == length_) {  // as most often: no copy
    std::string message = std::exchange(buffer_, {});
    searched_ = length_ = 0;
    return message;
  }
  std::string message = buffer_.substr(0, length_);
  Drop(length_);
  return message;
}

bool StreamFramer::FindLength() {
  if (searched_ == 0) Drop(buffer_.find_first_not_of("\r\n"));  // keep-alives and their answers

  const size_t end = buffer_.find(kHeaderEnd, searched_);
  if (end >= kMaxHeaderSize) {  // none yet, or too far
    searched_ = buffer_.size() - std::min(buffer_.size(), kHeaderEnd.size() - 1);
    if (buffer_.size() < kMaxHeaderSize) return false;
    LogMessage(kLogError, "SIP TCP receive cannot find header end in buffer");
    GiveUp(Fault::kTooLarge, std::min(buffer_.size(), kMaxHeaderSize));
    return false;
  }
  const auto body_length = ContentLength(std::string_view{buffer_}.substr(0, end));
  if (!body_length) {
    LogMessage(kLogError, "SIP TCP receive message without a readable length");
    GiveUp(Fault::kBadLength, end);
    return false;
  }
  if (*body_length > kMaxMessageSize - end - kHeaderEnd.size()) {
    LogMessage(kLogError, "SIP TCP receive message too large: %llu bytes",
               static_cast<unsigned long long>(*body_length + end + kHeaderEnd.size()));
    GiveUp(Fault::kTooLarge, end);
    return false;
  }
  length_ = end + kHeaderEnd.size() + *body_length;
  return true;
}

void StreamFramer::GiveUp(Fault fault, size_t header_size) {
  fault_ = fault;
  faulty_header_ = buffer_.substr(0, header_size);
  Drop(buffer_.size());
}

void StreamFramer::Drop(size_t count) {
  buffer_.erase(0, count);
  if (buffer_.empty()) buffer_.shrink_to_fit();
  searched_ = length_ = 0;
}

}  // namespace sip
