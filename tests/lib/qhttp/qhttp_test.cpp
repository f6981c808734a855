// The HTTP client on the event loop, against a scripted web server.
#include "lib/qhttp/qhttp.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gmock/gmock.h>

#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "tests/support/peers.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr uint16_t kPort = 8081;
constexpr size_t kLongestUrl = 8'000'000;  // what curl takes of a text option

// Makes the next curl handle fail, as it does when memory runs out.
bool refuse_next_handle = false;

// A status of -1 means that no answer has come yet. The tests wait for it to become 0 or more, so
// each outcome, errors included, must be reported with a status that is not negative.
struct Result {
  int status = -1;
  std::string body;
  std::string text;
};

class Qhttp : public testing::Test {
 protected:
  void SetUp() override {
    server_ = Program{{"python3", SourcePath("tests/lib/qhttp/http_peer.py"), std::to_string(kPort)}};
    // The server is a separate process that needs time to start. Without this wait the first
    // request could find the port closed.
    ASSERT_TRUE(WaitUntil([] { return TcpPortListens(kPort); })) << server_.Output();
    client_ = qhttp_new();
    ASSERT_TRUE(client_);
  }

  // The path goes to %s through data(), so the view must end in a null byte, as the literals
  // passed here do.
  static std::string Url(std::string_view path) {
    return Format("http://127.0.0.1:%u%s", kPort, path.data());
  }

  // The callback keeps its result in `result`.
  qhttp_callback Into(Result& result) {
    // Body and text come as views and are copied, because the tests read them after the callback
    // has returned. `result` is held by reference and must live until the answer comes.
    return [&result](qhttp_client&, int status, std::string_view body, std::string_view text) {
      result = {status, std::string{body}, std::string{text}};
    };
  }

  Result Get(std::string_view path) {
    Result result;
    EXPECT_EQ(qhttp_request(*client_, Url(path), std::nullopt, "", {}, Into(result)), 0);
    EXPECT_TRUE(Loop([&] { return result.status >= 0; }));
    return result;
  }

  // Runs the event loop until the condition holds or the time is up. The condition is looked at
  // first, so one that already holds returns true without a turn of the loop.
  static bool Loop(const std::function<bool()>& condition, std::chrono::seconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QSFRunOnce(10ms);
    }
    return true;
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  Program server_;
  QhttpClient client_;
};

TEST_F(Qhttp, ReportsEachAnswerWithItsStatusTextAndBody) {
  const struct {
    const char* path;
    int status;
    const char* text;
    const char* body;
  } cases[] = {
      {"/ok", 200, "", "hello"},
      {"/moved", 200, "", "hello"},  // the redirect is followed
      {"/nowhere", 0, "Unknown error", "no location"},
      {"/empty", 0, "Unknown error", ""},
      {"/missing", 404, "Not found", "missing"},
      {"/refused", 403, "Forbidden", "refused"},
      {"/other", 500, "Server error", "unknown path"},
  };
  for (const auto& [path, status, text, body] : cases) {
    const Result result = Get(path);
    EXPECT_EQ(result.status, status) << path;
    EXPECT_EQ(result.text, text) << path;
    EXPECT_EQ(result.body, body) << path;
  }
  // Longer than the 16384 bytes that curl hands over at a time by default, so the body has to be
  // gathered from several pieces.
  EXPECT_EQ(Get("/big").body, std::string(100000, 'x'));
}

TEST_F(Qhttp, PostsTheBodyWithItsTypeAndTheCallersHeadersAndGetsWithout) {
  Result post;
  const std::string headers[] = {"SOAPAction: urn:x", "X-Extra: 1"};
  qhttp_request(*client_, Url("/echo"), std::string{"<a/>"}, "text/xml", headers, Into(post));
  ASSERT_TRUE(Loop([&] { return post.status >= 0; }));
  EXPECT_THAT(post.body, HasSubstr("POST\n"));
  EXPECT_THAT(post.body, HasSubstr("Content-Type: text/xml\n"));
  EXPECT_THAT(post.body, HasSubstr("SOAPAction: urn:x\n"));
  EXPECT_THAT(post.body, HasSubstr("X-Extra: 1\n"));
  // The peer echoes the method, the headers, an empty line and then the body, so this finds the
  // body in its place.
  EXPECT_THAT(post.body, HasSubstr("\n\n<a/>"));

  // The same client has just posted: neither its method nor its content type may stay for the next
  // request.
  const Result get = Get("/echo");
  EXPECT_THAT(get.body, HasSubstr("GET\n"));
  EXPECT_THAT(get.body, Not(HasSubstr("Content-Type")));
}

TEST_F(Qhttp, AnswersAChallengeWithTheCredentials) {
  const Result refused = Get("/auth");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.text, "Unauthorized");
  // The credentials belong to the client and serve its later requests, so the same path is now
  // accepted.
  qhttp_set_credentials(*client_, "1234", "5678");
  const Result accepted = Get("/auth");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_THAT(accepted.body, HasSubstr("Authorization: Basic MTIzNDo1Njc4\n"));
}

TEST_F(Qhttp, ReportsAConnectionErrorForAClosedPortOrAnUnknownHost) {
  // Nothing listens on port 1, and names under .invalid are reserved never to resolve. Both
  // failures come through the callback, with the same status and text.
  for (const char* url : {"http://127.0.0.1:1/", "http://no-such-host.invalid/"}) {
    Result result;
    qhttp_request(*client_, url, std::nullopt, "", {}, Into(result));
    ASSERT_TRUE(Loop([&] { return result.status >= 0; })) << url;
    EXPECT_EQ(result.status, kQhttpConnectionError) << url;
    EXPECT_EQ(result.text, "Connection error") << url;
    EXPECT_EQ(result.body, "") << url;
  }
}

TEST_F(Qhttp, FetchesNothingButTheWeb) {
  // The file exists and can be read, so an empty body means that the scheme was refused, not that
  // the file was missing.
  WriteFile("/tmp/secret", "secret");
  Result result;
  qhttp_request(*client_, "file:///tmp/secret", std::nullopt, "", {}, Into(result));
  ASSERT_TRUE(Loop([&] { return result.status >= 0; }));
  EXPECT_EQ(result.status, kQhttpUnknownError);
  EXPECT_EQ(result.body, "");
  EXPECT_NE(result.text, "");
}

TEST_F(Qhttp, GivesUpOnAStalledServerAfterThirtySecondsWhileOthersAreServed) {
  Result stalled, served;
  const auto start = std::chrono::steady_clock::now();
  qhttp_request(*client_, Url("/stall"), std::nullopt, "", {}, Into(stalled));
  QhttpClient other = qhttp_new();
  qhttp_request(*other, Url("/ok"), std::nullopt, "", {}, Into(served));
  ASSERT_TRUE(Loop([&] { return served.status >= 0; }));
  EXPECT_EQ(served.status, 200);
  // Still unanswered after the other client was served: a stalled transfer does not hold up the
  // loop.
  EXPECT_EQ(stalled.status, -1);
  ASSERT_TRUE(Loop([&] { return stalled.status >= 0; }, 60s));
  // One second less than the limit allows for the coarseness of timers. The 60 seconds of patience
  // above leave room beyond it on the other side.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
  EXPECT_EQ(stalled.status, kQhttpTimeout);
  EXPECT_EQ(stalled.text, "Network timeout");
}

TEST_F(Qhttp, AClientFreedInItsCallbackStillServesTheRestOfThePass) {
  int calls = 0;
  const auto free_it = [&](qhttp_client&, int, std::string_view, std::string_view) {
    ++calls;
    // Destroys the client while its own callback is running, so the library may not touch the
    // client once the callback has returned.
    client_.reset();
  };
  const auto count = [&](qhttp_client&, int, std::string_view, std::string_view) { ++calls; };
  qhttp_request(*client_, Url("/ok"), std::nullopt, "", {}, free_it);
  ASSERT_TRUE(Loop([&] { return calls == 1; }));
  EXPECT_FALSE(client_);

  // Freed mid-transfer: no callback, and nothing is left behind for the sanitizer to find.
  client_ = qhttp_new();
  qhttp_request(*client_, Url("/stall"), std::nullopt, "", {}, count);
  qhttp_request(*client_, Url("/stall"), std::string{"x"}, "text/plain", {}, count);
  QhttpClient other = qhttp_new();
  Result served;
  qhttp_request(*other, Url("/echo"), std::nullopt, "", {}, Into(served));
  // Waiting for this answer keeps the loop turning, so the two stalled requests are under way when
  // their client is freed.
  ASSERT_TRUE(Loop([&] { return served.status >= 0; }));
  client_.reset();
  served = {};
  // The other client must still be served after the first has gone with its transfers.
  qhttp_request(*other, Url("/ok"), std::nullopt, "", {}, Into(served));
  ASSERT_TRUE(Loop([&] { return served.status >= 0; }));
  // Still the one call from the first part: `count` was never called for the two freed requests.
  EXPECT_EQ(calls, 1);
}

TEST_F(Qhttp, ARequestThatCannotStartIsAnsweredFromTheLoop) {
  Result refused;
  // The replaced curl_easy_init at the end reads this flag and clears it, so one handle fails and
  // later ones are made as usual.
  refuse_next_handle = true;
  EXPECT_NE(qhttp_request(*client_, Url("/ok"), std::nullopt, "", {}, Into(refused)), 0);
  // The request has returned an error, but the callback waits for the loop. A caller is thus never
  // called back before its own call has returned.
  EXPECT_EQ(refused.status, -1) << "not from inside the request";
  ASSERT_TRUE(Loop([&] { return refused.status >= 0; }));
  EXPECT_EQ(refused.status, kQhttpUnknownError);
  EXPECT_NE(refused.text, "");

  // A URL that curl will not take, freeing the client in the callback; the next client is served.
  int calls = 0;
  // The address adds 17 characters to the 8000000, which takes the URL past curl's limit.
  qhttp_request(*client_, "http://127.0.0.1/" + std::string(kLongestUrl, 'x'), std::nullopt, "", {},
                [&](qhttp_client&, int, std::string_view, std::string_view) {
                  ++calls;
                  client_.reset();
                });
  ASSERT_TRUE(Loop([&] { return calls == 1; }));
  EXPECT_FALSE(client_);
  client_ = qhttp_new();
  EXPECT_EQ(Get("/ok").status, 200);
}

// Stands outside the test because the hook below captures nothing and cannot reach a local
// variable. Each entry is a direction, 1 for sent and 0 for received, with the bytes that passed.
std::vector<std::pair<int, std::string>> traced;

TEST_F(Qhttp, CopiesWhatPassesToTheTraceHookWhileOneIsSet) {
  qhttp_set_trace_hook(
      [](const SockAddr& local, const SockAddr& remote, int direction, std::span<const uint8_t> data) {
        EXPECT_EQ(remote.port(), kPort);
        EXPECT_NE(local.port(), 0);
        traced.emplace_back(direction, std::string{data.begin(), data.end()});
      });
  Get("/ok");
  // An ASSERT, as front() and back() below need entries to read.
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced.front().first, 1);
  EXPECT_THAT(traced.front().second, HasSubstr("GET /ok HTTP/1.1"));
  EXPECT_EQ(traced.back(), std::pair(0, std::string{"hello"}));

  // A Basic answer is the password itself: the trace shows that there was one, not what it is.
  traced.clear();
  qhttp_set_credentials(*client_, "1234", "5678");
  EXPECT_EQ(Get("/auth").status, 200);
  std::string sent;
  // The sent pieces are joined first, since a header may be split between two of them and a search
  // piece by piece would miss it.
  for (const auto& [direction, data] : traced) {
    if (direction == 1) sent += data;
  }
  EXPECT_THAT(sent, HasSubstr("Authorization: Basic "));
  EXPECT_THAT(sent, Not(HasSubstr("MTIzNDo1Njc4")));

  // So is a password in a body, whatever the namespace of its element.
  struct Case {
    std::string body;
    std::string shown;
  };
  // Only an element named exactly Password, with or without a prefix, is masked, and each one in
  // the body is. OldPassword stays as it is. Where the closing tag is missing, all that follows
  // the opening tag is replaced.
  const Case cases[] = {
      {"<wsse:Username>u</wsse:Username><wsse:Password>s3cret</wsse:Password><x/>",
       "<wsse:Username>u</wsse:Username><wsse:Password>*</wsse:Password><x/>"},
      {"<Password>a</Password><p:Password>b</p:Password>",
       "<Password>*</Password><p:Password>*</p:Password>"},
      {"<OldPassword>kept</OldPassword><Password>cut off", "<OldPassword>kept</OldPassword><Password>*"},
  };
  for (const Case& c : cases) {
    traced.clear();
    Result posted;
    qhttp_request(*client_, Url("/echo"), c.body, "text/xml", {}, Into(posted));
    ASSERT_TRUE(Loop([&] { return posted.status >= 0; }));
    EXPECT_EQ(posted.status, 200);
    sent.clear();
    for (const auto& [direction, data] : traced) {
      if (direction == 1) sent += data;
    }
    // The body is the end of the request, so this compares the whole of it, not just the masked
    // part.
    EXPECT_THAT(sent, testing::EndsWith(c.shown)) << c.body;
  }

  // The hook serves all clients, so one left in place would go on recording in later tests.
  qhttp_set_trace_hook(nullptr);
  traced.clear();
  Get("/ok");
  EXPECT_TRUE(traced.empty());
}

}  // namespace
}  // namespace test

// The test's own curl_easy_init stands in front of curl's.
extern "C" CURL* curl_easy_init() {
  // RTLD_NEXT looks behind this definition and finds curl's own. The static keeps the address, so
  // the lookup is made once.
  static const auto real = reinterpret_cast<CURL* (*)()>(dlsym(RTLD_NEXT, "curl_easy_init"));
  // Reads the flag and clears it in one step. A null handle is what curl itself returns on
  // failure, so the library takes its ordinary error path.
  return std::exchange(test::refuse_next_handle, false) ? nullptr : real();
}
