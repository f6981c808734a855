// Cuts the byte stream of a connection into SIP messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sip {

// Bytes are cut where they lie; only the start of a message whose rest is still to come is copied, to wait
// for it.
class StreamFramer {
 public:
  // The bytes must stay where they are until Next gives nothing.
  void Add(std::string_view bytes);

  // A message that is too large, or whose length cannot be read, leaves a stream that can no longer be cut.
  enum class Fault { kNone, kTooLarge, kBadLength };

  // The next whole message, which stays until the next call; nothing after a fault.
  std::optional<std::string_view> Next();

  // Whether part of a message has come and waits for the rest.
  bool in_message() const { return buffer_.size() > consumed_ || !input_.empty(); }

  Fault fault() const { return fault_; }
  const std::string& faulty_header() const { return faulty_header_; }  // all that had come of it

 private:
  std::string_view Pending() const { return buffer_.empty() ? input_ : std::string_view{buffer_}; }
  bool FindLength();
  void Drop(size_t count);
  void GiveUp(Fault fault, size_t header_size);

  std::string buffer_;      // what waits for the rest of its message
  size_t consumed_ = 0;     // of the buffer, a message given out: it goes at the next call
  std::string_view input_;  // the bytes added while nothing waited, as far as they have not been cut
  size_t searched_ = 0;     // the header does not end before this position
  size_t length_ = 0;       // of the whole message; 0 while the header is incomplete
  Fault fault_ = Fault::kNone;
  std::string faulty_header_;
};

}  // namespace sip
