// What the web tests share: the port where webmgrd finds the EMD service, the body of what webui_cgi printed,
// and an EMD service that the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/peers.h"
#include "tests/support/sandbox.h"

namespace test {

inline constexpr uint16_t kTelnetPort = 10000;

// The CGI's output without its headers.
inline std::string CgiBody(const std::string& output) {
  const size_t body = output.find("\n\n");
  return body == std::string::npos ? output : output.substr(body + 2);
}

// webmgrd, connected to the test in place of the EMD service.
class ScriptedEmdLink : public testing::Test {
 protected:
  explicit ScriptedEmdLink(const Command& daemon, const StartOptions& options = {}) {
    daemon_ = Program{daemon, options};
    link_ = listener_.Accept();
    EXPECT_TRUE(link_);
    EXPECT_TRUE(WaitUntil([] { return !ReadFile("/tmp/vxrdaemon.tmp").empty(); }));
  }

  // The next message that the daemon sent.
  std::string Request() {
    std::string message = link_.Receive(4);
    if (message.size() < 4) return message;
    const size_t length = static_cast<uint8_t>(message[2]) | static_cast<uint8_t>(message[3]) << 8;
    return message + link_.Receive(length);
  }

  // The body that webui_cgi printed for its command, once it has ended.
  static std::string Body(Program& cgi) {
    EXPECT_TRUE(WaitUntil([&] { return !cgi.Running(); }));
    return CgiBody(cgi.Output());
  }

  TcpListener listener_{kTelnetPort, kLoopback};
  Program daemon_;
  TcpPeer link_;
};

}  // namespace test
