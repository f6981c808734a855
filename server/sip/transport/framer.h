// Cuts the byte stream of a connection into SIP messages.
#pragma once

#include <optional>
#include <string>

namespace sip {

class StreamFramer {
 public:
  void Add(std::string_view bytes) { buffer_ += bytes; }

  // A message that is too large, or whose length cannot be read, leaves a stream that can no longer be cut.
  enum class Fault { kNone, kTooLarge, kBadLength };

  // The next whole message; nothing after a fault.
  std::optional<std::string> Next();

  // Whether part of a message has come and waits for the rest.
  bool in_message() const { return !buffer_.empty(); }

  Fault fault() const { return fault_; }
  const std::string& faulty_header() const { return faulty_header_; }  // all that had come of it

 private:
  bool FindLength();
  void Drop(size_t count);
  void GiveUp(Fault fault, size_t header_size);

  std::string buffer_;
  size_t searched_ = 0;  // the header does not end before this position
  size_t length_ = 0;    // of the whole message; 0 while the header is incomplete
  Fault fault_ = Fault::kNone;
  std::string faulty_header_;
};

}  // namespace sip
