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

// As Trim, which costs more for the few characters that a name or a number has around it.
std::string_view TrimSpace(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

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
    const std::string_view name = TrimSpace(line.substr(0, colon));
    const bool is_compact = name.size() == 1 && (name[0] == 'l' || name[0] == 'L');
    if (!is_compact && (name.size() != 14 || !EqualsIgnoreCase(name, "content-length"))) continue;
    const auto value = ParseNumber<uint64_t>(TrimSpace(line.substr(colon + 1)));
    if (!value || (length && *length != *value)) return std::nullopt;
    length = value;
  }
  return length.value_or(0);
}

}  // namespace

void StreamFramer::Add(std::string_view bytes) {
  Drop(consumed_);
  if (fault_ != Fault::kNone) return;  // nothing more can be cut
  if (buffer_.empty() && input_.empty()) {
    input_ = bytes;
    return;
  }
  if (buffer_.empty()) buffer_.assign(std::exchange(input_, {}));
  buffer_ += bytes;
}

std::optional<std::string_view> StreamFramer::Next() {
  Drop(consumed_);
  if (fault_ != Fault::kNone) return std::nullopt;
  if ((length_ == 0 && !FindLength()) || Pending().size() < length_) {
    if (!input_.empty()) buffer_.assign(std::exchange(input_, {}));  // its bytes go when Next gives nothing
    return std::nullopt;
  }
  const std::string_view message = Pending().substr(0, length_);
  if (buffer_.empty()) {
    input_.remove_prefix(length_);
  } else {
    consumed_ = length_;
  }
  searched_ = length_ = 0;
  return message;
}

bool StreamFramer::FindLength() {
  if (searched_ == 0) {  // keep-alives and their answers
    const std::string_view pending = Pending();
    Drop(std::min(pending.find_first_not_of("\r\n"), pending.size()));
  }

  const std::string_view pending = Pending();
  const size_t end = pending.find(kHeaderEnd, searched_);
  if (end >= kMaxHeaderSize) {  // none yet, or too far
    searched_ = pending.size() - std::min(pending.size(), kHeaderEnd.size() - 1);
    if (pending.size() < kMaxHeaderSize) return false;
    LogMessage(kLogError, "SIP TCP receive cannot find header end in buffer");
    GiveUp(Fault::kTooLarge, std::min(pending.size(), kMaxHeaderSize));
    return false;
  }
  const auto body_length = ContentLength(pending.substr(0, end));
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
  faulty_header_ = Pending().substr(0, header_size);
  Drop(Pending().size());
}

// Of what waits to be cut; a message given out from the buffer goes only at the next call.
void StreamFramer::Drop(size_t count) {
  consumed_ = 0;
  if (count == 0) return;
  searched_ = length_ = 0;
  if (buffer_.empty()) return input_.remove_prefix(count);
  buffer_.erase(0, count);
  if (buffer_.empty()) buffer_.shrink_to_fit();
}

}  // namespace sip
