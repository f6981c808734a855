// The call that shows a new system at work: a handset calls the SIP phone, each says its tone, a key is
// pressed, and each end tells what it heard.
#pragma once

#include <functional>
#include <string>

#include "host/launcher/program.h"

namespace launcher {

class FirstCall {
 public:
  FirstCall(Program& radio, Program& phone) : radio_(radio), phone_(phone) {}

  // `keep_going` waits a moment, and is false when the system is to end. Gives what went wrong, if anything.
  std::string Place(const std::function<bool()>& keep_going);

 private:
  bool AwaitPrinted(const Program& program, const std::string& text, size_t from,
                    const std::function<bool()>& keep_going);

  Program& radio_;
  Program& phone_;
};

// The tone in the last second of a WAV file of 16-bit samples at 8000 a second, in Hz; 0 for none.
int ToneInRecording(const std::string& path);

}  // namespace launcher
