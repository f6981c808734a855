// What the log daemon keeps: the latest lines in memory, and the messages and dumps in /var/log.
#pragma once

#include <deque>
#include <string>

#include "lib/wire/bytes.h"

namespace logd {

// The latest lines, up to a fixed amount of text.
class Ring {
 public:
  void Add(const std::string& line);
  std::string Text() const;

 private:
  std::deque<std::string> lines_;
  size_t size_ = 0;
};

class LogStore {
 public:
  // Takes one record of a log client.
  void Receive(ByteView datagram);
  // A line of the daemon's own.
  void Complain(const std::string& text);

  const Ring& records() const { return records_; }
  const Ring& messages() const { return messages_; }

 private:
  void Add(int level, const std::string& line);

  Ring records_;
  Ring messages_;  // apart, so that a flood of debug lines does not push them out
};

}  // namespace logd
