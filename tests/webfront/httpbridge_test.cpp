// httpbridge against a scripted bridge server on the abstract socket.
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "lib/platform/fd.h"
#include "lib/qsf/text.h"
#include "proto/web/http_bridge.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox.h"
#include "webfront/httpbridge/bridge.h"

namespace test {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Bound with the whole 110-byte address, as the bridge connects to it.
Fd ListenAsBridgeServer() {
  Fd listener{socket(AF_UNIX, SOCK_STREAM, 0)};
  // The zeroed address matters twice: the first byte of sun_path stays zero, which marks an
  // abstract name, and the zeros behind the name are part of it, because bind is given the full
  // size. A shorter length would bind a different name, and the bridge would not find it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, kHttpBridgeServerName, std::strlen(kHttpBridgeServerName));
  EXPECT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  EXPECT_EQ(listen(listener.get(), 4), 0);
  return listener;
}

void SendMessage(const Fd& peer, uint32_t id, uint32_t type, std::string_view body) {
  // The length field has 16 bits, so a body above 65535 bytes would be announced too short; the
  // bodies here stay well below that.
  BridgeMessageHeader header{
      .connection_id = id, .type = type, .body_length = static_cast<uint16_t>(body.size()), .reserved = {}};
  std::string message{reinterpret_cast<const char*>(&header), sizeof(header)};
  message += body;
  // If the bridge has already closed the connection, MSG_NOSIGNAL turns the signal that would end
  // the test program into a failed check.
  ASSERT_EQ(send(peer.get(), message.data(), message.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(message.size()));
}

std::string HeadOfUnknownLength() {
  BridgeHead head{};
  head.status = 200;
  std::strcpy(head.reason, "OK");
  std::strcpy(head.content_type, "text/plain");
  // This value in place of a length is what makes the bridge choose between chunks and an unframed
  // body.
  head.content_length = kBridgeLengthUnknown;
  // Extra header lines follow the fixed structure in the same message, each with its own line end.
  return std::string{reinterpret_cast<const char*>(&head), sizeof(head)} + "X-Extra: 1\r\n";
}

// What one run gave: the request as the server received it and everything the bridge printed.
// Header and request stay zero if the bridge never connected.
struct Served {
  BridgeMessageHeader header{};
  BridgeRequest request{};
  std::string response;
};

// Runs the bridge for one request; `script` answers as the server once the request is in.
Served Bridge(const std::string& method, const std::string& protocol,
              const std::function<void(const Fd&, uint32_t)>& script) {
  Fd listener = ListenAsBridgeServer();
  // The listener above has to exist before the program starts, or the bridge would find no one to
  // connect to.
  Program bridge{{"httpbridge"},
                 {.environment = {"REQUEST_METHOD=" + method, "SERVER_PROTOCOL=" + protocol,
                                  "SCRIPT_NAME=/cgi-bin/status", "QUERY_STRING=a=1&b=2"}}};
  Served served;
  pollfd watched{.fd = listener.get(), .events = POLLIN, .revents = 0};
  // Waits two seconds at most, because a bridge that refuses the request by itself never connects
  // and accept would then block for good.
  if (poll(&watched, 1, 2000) == 1) {
    // The peer is closed at the end of this block, before the wait for the bridge. A script that
    // sends no kBridgeEnd therefore leaves the bridge with an end of stream instead of an open
    // connection.
    Fd peer{accept(listener.get(), nullptr, nullptr)};
    char buffer[sizeof(BridgeMessageHeader) + sizeof(BridgeRequest)];
    // A stream may deliver the request in pieces; MSG_WAITALL collects header and request whole.
    EXPECT_EQ(recv(peer.get(), buffer, sizeof(buffer), MSG_WAITALL), static_cast<ssize_t>(sizeof(buffer)));
    std::memcpy(&served.header, buffer, sizeof(served.header));
    std::memcpy(&served.request, buffer + sizeof(served.header), sizeof(served.request));
    script(peer, served.header.connection_id);
  }
  // Holds for every script: the bridge exits with 0 after an error page or a cut answer too, so
  // the tests can tell failures only from the response.
  EXPECT_EQ(bridge.Wait(), 0);
  served.response = bridge.Output();
  return served;
}

void StreamedAnswer(const Fd& peer, uint32_t id) {
  SendMessage(peer, id, kBridgeHead, HeadOfUnknownLength());
  SendMessage(peer, id, kBridgeBody, "hello");
  SendMessage(peer, id, kBridgeBody, "");  // no chunk: an empty one would end the response
  SendMessage(peer, id, kBridgeBody, std::string(300, 'z'));
  SendMessage(peer, id, kBridgeEnd, "");
}

TEST(HttpBridge, ChunksABodyOfUnknownLengthOnHttp11) {
  const Served served = Bridge("GET", "HTTP/1.1", StreamedAnswer);
  EXPECT_EQ(served.header.type, kBridgeRequest);
  EXPECT_EQ(served.header.body_length, sizeof(BridgeRequest));
  EXPECT_STREQ(served.request.script_name, "/cgi-bin/status");
  EXPECT_STREQ(served.request.query_string, "a=1&b=2");
  EXPECT_THAT(served.response,
              StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"));
  // Chunk sizes are hexadecimal: hello is 5 and the 300 letters are 12c. The size 12c directly
  // after hello also shows that the empty body message left no chunk of its own.
  EXPECT_THAT(served.response,
              HasSubstr("Server: ZoltHTTPServer/1.0\r\nX-Extra: 1\r\n\r\n5\r\nhello\r\n12c\r\nzzz"));
  EXPECT_THAT(served.response, EndsWith(std::string(300, 'z') + "\r\n0\r\n\r\n"));

  // An ordinary HTTP client takes the chunks apart again.
  TcpListener web{0, kLoopback};
  // Port 0 lets the system pick a free port, so the address can be built only after the listener
  // is there.
  Program curl{{"curl", "-s", Format("http://127.0.0.1:%u/", web.port())}};
  TcpPeer client = web.Accept();
  ASSERT_FALSE(client.ReceiveThrough("\r\n\r\n").empty());
  // The bridge prints the status line itself, so its output can go to a client unchanged as a
  // complete HTTP response.
  ASSERT_TRUE(client.Send(served.response));
  client.Close();
  EXPECT_EQ(curl.Wait(), 0);
  EXPECT_EQ(curl.Output(), "hello" + std::string(300, 'z'));
}

TEST(HttpBridge, LeavesHttp10Unframed) {
  // The method in small letters is accepted as well. With neither a length nor chunks, an HTTP/1.0
  // client takes the close of the connection as the end of the body.
  const Served served = Bridge("get", "HTTP/1.0", StreamedAnswer);
  EXPECT_THAT(served.response, Not(HasSubstr("Transfer-Encoding")));
  EXPECT_THAT(served.response, Not(HasSubstr("Content-Length")));
  EXPECT_THAT(served.response, EndsWith("\r\n\r\nhello" + std::string(300, 'z')));
}

TEST(HttpBridge, ACutResponseDoesNotLookComplete) {
  const Served cut = Bridge("GET", "HTTP/1.1", [](const Fd& peer, uint32_t id) {
    SendMessage(peer, id, kBridgeHead, HeadOfUnknownLength());
    SendMessage(peer, id, kBridgeBody, "hello");
  });
  // The output stops after the last full chunk. The closing chunk of size 0 is missing, by which a
  // client can tell that the body was cut.
  EXPECT_THAT(cut.response, EndsWith("5\r\nhello\r\n"));

  const Served overlong = Bridge("GET", "HTTP/1.1", [](const Fd& peer, uint32_t id) {
    SendMessage(peer, id, kBridgeHead, HeadOfUnknownLength());
    // Announces 4085 bytes of body and sends none of them.
    BridgeMessageHeader header{.connection_id = id, .type = kBridgeBody, .body_length = 4085, .reserved = {}};
    send(peer.get(), &header, sizeof(header), MSG_NOSIGNAL);
  });
  // The head's last line ends in 1, not 0, so the blank line after it cannot be mistaken for the
  // closing chunk.
  EXPECT_THAT(overlong.response, Not(HasSubstr("0\r\n\r\n")));
}

// Extra header lines beyond the head's room are left out whole: the head still ends where a client expects.
TEST(HttpBridge, AHeadTooLongForItsRoomKeepsWholeLinesAndItsEnd) {
  const Served served = Bridge("GET", "HTTP/1.1", [](const Fd& peer, uint32_t id) {
    std::string head = HeadOfUnknownLength();
    // Each line has 33 bytes, so the hundred make 3300, more than the 2048 that the head may take.
    for (int line = 0; line < 100; ++line)
      head += Format("X-Line-%02d: %s\r\n", line, std::string(20, 'v').c_str());
    SendMessage(peer, id, kBridgeHead, head);
    SendMessage(peer, id, kBridgeBody, "hello");
    SendMessage(peer, id, kBridgeEnd, "");
  });
  const size_t end = served.response.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // Adding 4 counts the blank line in, so the limit holds for the head with its end.
  EXPECT_LE(end + 4, 2048u);
  // Keeps the line end of the last header line, which must be a complete one with all twenty
  // letters.
  EXPECT_THAT(served.response.substr(0, end + 2), EndsWith(std::string(20, 'v') + "\r\n"));
  // The body is still chunked, so the lines that were dropped came from the extra ones and not
  // from the framing.
  EXPECT_EQ(served.response.substr(end + 4), "5\r\nhello\r\n0\r\n\r\n");
}

// Whoever binds the server's name first gets the connection; only the own user or root is taken for the
// server.
TEST(HttpBridge, TakesOnlyTheOwnUserOrRootForTheServer) {
  // The first argument is the user at the other end, the second the bridge's own. A bridge that
  // runs as root accepts root alone, as the last case shows.
  EXPECT_TRUE(httpbridge::IsBridgeServerUser(33, 33));
  EXPECT_TRUE(httpbridge::IsBridgeServerUser(0, 33));
  EXPECT_TRUE(httpbridge::IsBridgeServerUser(0, 0));
  EXPECT_FALSE(httpbridge::IsBridgeServerUser(1000, 33));
  EXPECT_FALSE(httpbridge::IsBridgeServerUser(1000, 0));
}

TEST(HttpBridge, RefusesOtherMethodsAndProtocolsWithAnErrorPage) {
  // Runs only if the bridge connects, which it must not do for a request that it refuses itself.
  // Each such run lasts the full two seconds of the poll.
  const auto never = [](const Fd&, uint32_t) { ADD_FAILURE() << "the bridge server was asked"; };
  const std::string head = Bridge("HEAD", "HTTP/1.1", never).response;
  EXPECT_THAT(head, StartsWith("HTTP/1.1 501 Not Implemented\r\nContent-Type: text/html\r\n"));
  const size_t body = head.find("\r\n\r\n") + 4;
  // Compares the stated length with the bytes that really follow the head, so the page's wording
  // can change without touching this line.
  EXPECT_THAT(head, HasSubstr("Content-Length: " + std::to_string(head.size() - body) + "\r\n"));
  EXPECT_THAT(head, HasSubstr("<h1>501 Not Implemented</h1>"));
  EXPECT_THAT(Bridge("GET", "HTTP/2.0", never).response, StartsWith("HTTP/1.1 400 Bad request\r\n"));
}

TEST(HttpBridge, WritesTheServersErrorPage) {
  // One message is the whole answer: no head comes before it and no kBridgeEnd after it.
  const Served served = Bridge("POST", "HTTP/1.1", [](const Fd& peer, uint32_t id) {
    BridgeErrorPage page{};
    page.status = 404;
    std::strcpy(page.reason, "Not Found");
    std::strcpy(page.explanation, "No such page");
    SendMessage(peer, id, kBridgeErrorPage, std::string{reinterpret_cast<const char*>(&page), sizeof(page)});
  });
  EXPECT_THAT(served.response, StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(served.response, EndsWith("<body><h1>404 Not Found</h1></body>No such page</html>\r\n"));
}

}  // namespace
}  // namespace test
