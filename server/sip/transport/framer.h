// Cuts the byte stream of a connection into SIP messages.
#pragma once

#include <optional>
#include <string>

namespace sip {

class StreamFramer {
 public:
  void Add(std::string_view bytes) { buffer_ += bytes; }

  // The next whole message. One that is too large is logged and dropped, with all that has come so far.
  std::optional<std::string> Next();

 private:
  bool FindLength();
  void Drop(size_t count);

  std::string buffer_;
  size_t searched_ = 0;  // the header does not end before this position
  size_t length_ = 0;    // of the whole message; 0 while the header is incomplete
};

}  // namespace sip
