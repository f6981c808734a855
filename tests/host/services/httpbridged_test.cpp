// The bridge server against clients of its socket that behave as the bridge CGI does, and others that do not:
// whatever one client does costs only that client.
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "lib/platform/fd.h"
#include "lib/qsf/text.h"
#include "proto/web/http_bridge.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

constexpr int kWaitMs = 5000;

class BridgeServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitUntil([] {
      return Contains(ReadFile("/proc/net/unix"), std::string{" @"} + kHttpBridgeServerName + '@');
    })) << server_.Output();
  }

  // Connected with the whole 110-byte address, as the CGI connects.
  static Fd Connect() {
    Fd client{socket(AF_UNIX, SOCK_STREAM, 0)};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, kHttpBridgeServerName, std::strlen(kHttpBridgeServerName));
    EXPECT_EQ(connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    return client;
  }

  static std::string Message(uint32_t id, uint32_t type, uint16_t length, const std::string& script_name) {
    const BridgeMessageHeader header{
        .connection_id = id, .type = type, .body_length = length, .reserved = {}};
    BridgeRequest request{};
    std::strncpy(request.script_name, script_name.c_str(), sizeof(request.script_name) - 1);
    std::string message{reinterpret_cast<const char*>(&header), sizeof(header)};
    message.append(reinterpret_cast<const char*>(&request), sizeof(request));
    message.resize(sizeof(header) + length);
    return message;
  }

  static std::string Request(uint32_t id) {
    return Message(id, kBridgeRequest, sizeof(BridgeRequest), "/cgi-bin/httpbridge");
  }

  static bool Send(const Fd& client, std::string_view bytes) {
    return send(client.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // The error page that the server answers, as the connection id and status it names; "closed" when the
  // server ends the connection first.
  static std::string Answer(const Fd& client) {
    char buffer[sizeof(BridgeMessageHeader) + sizeof(BridgeErrorPage)];
    size_t got = 0;
    while (got < sizeof(buffer)) {
      pollfd watched{.fd = client.get(), .events = POLLIN, .revents = 0};
      if (poll(&watched, 1, kWaitMs) != 1) return "no answer";
      const ssize_t size = recv(client.get(), buffer + got, sizeof(buffer) - got, 0);
      if (size <= 0) return "closed";
      got += size;
    }
    BridgeMessageHeader header;
    BridgeErrorPage page;
    std::memcpy(&header, buffer, sizeof(header));
    std::memcpy(&page, buffer + sizeof(header), sizeof(page));
    return Format("%u %u %u %u %s", header.connection_id, header.type, header.body_length, page.status,
                  page.reason);
  }

  // Whether the server has ended the connection.
  static bool Ended(const Fd& client) {
    pollfd watched{.fd = client.get(), .events = POLLIN, .revents = 0};
    char byte;
    return poll(&watched, 1, kWaitMs) == 1 && recv(client.get(), &byte, 1, MSG_DONTWAIT) <= 0;
  }

  Program server_{{"httpbridged"}};
};

TEST_F(BridgeServer, AnswersEachOfSeveralClientsForItsOwnConnection) {
  const Fd first = Connect(), second = Connect();
  const std::string request = Request(101);
  // The first request arrives in two parts, and the second client's whole in between.
  ASSERT_TRUE(Send(first, request.substr(0, 7)));
  ASSERT_TRUE(Send(second, Request(202)));
  EXPECT_EQ(Answer(second), "202 4 260 404 Not Found");
  ASSERT_TRUE(Send(first, request.substr(7, 300)));
  ASSERT_TRUE(Send(first, request.substr(307)));
  EXPECT_EQ(Answer(first), "101 4 260 404 Not Found");
  // A connection may ask again.
  ASSERT_TRUE(Send(first, Request(102)));
  EXPECT_EQ(Answer(first), "102 4 260 404 Not Found");
}

TEST_F(BridgeServer, EndsAClientThatSendsWhatNoBridgeSendsAndServesTheOthers) {
  const struct {
    const char* what;
    std::string message;
  } kCases[] = {
      {"a body over the most a message holds", Message(1, kBridgeRequest, kBridgeMaxBody + 1, "/x")},
      {"a request of the wrong length", Message(1, kBridgeRequest, 10, "/x")},
      {"a type that only the server sends", Message(1, kBridgeBody, sizeof(BridgeRequest), "/x")},
      {"a type beyond those that exist", Message(1, 9, 0, "")},
  };
  // Another client sends its request bit by bit all along, and is served at the end.
  const Fd waiting = Connect();
  const std::string request = Request(7);
  size_t sent = 0;
  for (const auto& [what, message] : kCases) {
    ASSERT_TRUE(Send(waiting, request.substr(sent, 20)));
    sent += 20;
    const Fd client = Connect();
    ASSERT_TRUE(Send(client, message)) << what;
    EXPECT_TRUE(Ended(client)) << what;
    const Fd other = Connect();
    ASSERT_TRUE(Send(other, Request(8)));
    EXPECT_EQ(Answer(other), "8 4 260 404 Not Found") << what;
  }
  ASSERT_TRUE(Send(waiting, request.substr(sent)));
  EXPECT_EQ(Answer(waiting), "7 4 260 404 Not Found");
}

// One that asks and asks but never reads is ended once its answers pile up; the server goes on serving.
TEST_F(BridgeServer, EndsAClientThatDoesNotReadItsAnswers) {
  const Fd greedy = Connect();
  std::string requests;
  for (int i = 0; i < 100; ++i) requests += Request(i);
  bool ended = false;
  for (int round = 0; round < 1000 && !ended; ++round) ended = !Send(greedy, requests);
  EXPECT_TRUE(ended) << "the server took 62 MB of requests without an answer read";
  const Fd other = Connect();
  ASSERT_TRUE(Send(other, Request(9)));
  EXPECT_EQ(Answer(other), "9 4 260 404 Not Found");
}

}  // namespace
}  // namespace test
