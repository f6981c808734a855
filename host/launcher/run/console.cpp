#include "host/launcher/run/console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/launcher/relay.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "proto/emd/emd.h"

namespace launcher {
namespace {

constexpr uint8_t kConsoleLine = 0x20;
constexpr uint8_t kTraceText = 0x22;
constexpr size_t kHeaderSize = 4;  // event, subevent, u16 little-endian length
constexpr char kLineEnd[] = "\r\n";
// The EMD service drops a client whose message is longer, so a longer line is cut: CR LF and the NUL remain.
constexpr size_t kLineLimit = kMaxEmdPayload - sizeof kLineEnd;

}  // namespace

bool ConsoleLink::Send(std::string_view line) {
  if (!stream_) {
    const auto port = static_cast<uint16_t>(ConfigGetInt(kEmdPortKey, kDefaultEmdPort));
    stream_ = ConnectToLoopback(port);
    if (!stream_) return false;
    received_.clear();  // what an old link left unfinished
    fcntl(stream_.get(), F_SETFL, fcntl(stream_.get(), F_GETFL) | O_NONBLOCK);
  }
  // As a terminal sends it: the line, CR LF and the NUL of a text.
  std::string text{line.substr(0, kLineLimit)};
  text += kLineEnd;
  text.push_back('\0');
  std::string frame{static_cast<char>(CommandmodeEvent), static_cast<char>(kConsoleLine),
                    static_cast<char>(text.size() & 0xFF), static_cast<char>(text.size() >> 8)};
  frame += text;
  // Without a signal: the service may have gone, and the prompt must not go with it.
  if (send(stream_.get(), frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size()))
    return true;
  stream_ = Fd{};
  return false;
}

std::string ConsoleLink::Take() {
  if (!stream_) return {};
  char bytes[4096];
  ssize_t count;
  while ((count = read(stream_.get(), bytes, sizeof bytes)) > 0)
    received_.append(bytes, static_cast<size_t>(count));
  // The service has closed the link: the next line opens a new one.
  if (count == 0) stream_ = Fd{};
  std::string texts;
  while (received_.size() >= kHeaderSize) {
    const size_t length =
        static_cast<uint8_t>(received_[2]) | static_cast<size_t>(static_cast<uint8_t>(received_[3])) << 8;
    if (received_.size() < kHeaderSize + length) break;
    const auto event = static_cast<uint8_t>(received_[0]);
    const auto sub_event = static_cast<uint8_t>(received_[1]);
    // The console's texts, and the trace lines that its T asks for.
    if ((event == CommandmodeEvent && sub_event == kConsoleLine) ||
        (event == TraceEvent && sub_event == kTraceText)) {
      const std::string payload = received_.substr(kHeaderSize, length);
      texts += payload.substr(0, payload.find('\0'));
    } else {
      // The answer to a request that the console made for this client.
      texts += Format("EMD %02X %02X:", event, sub_event);
      for (size_t i = 0; i < length; ++i)
        texts += Format(" %02X", static_cast<uint8_t>(received_[kHeaderSize + i]));
      texts += "\n";
    }
    received_.erase(0, kHeaderSize + length);
  }
  return texts;
}

}  // namespace launcher
