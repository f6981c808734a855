// The board's web server: lighttpd behind a login whose first password is made at random.
#include <gmock/gmock.h>
#include <sys/mount.h>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/web/http_bridge.h"
#include "tests/support/peers.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Starts the web server, takes the password from what it prints, and sends requests with curl over
// the loopback and the LAN address, which offer different paths. The stored login file outlives a
// server run, so a test controls whether a start makes a new password by keeping or removing that
// file. A test that starts the server twice calls Stop in between, which waits until port 80 is
// free.
constexpr char kLoginFile[] = "/bp_data/.htpasswd";
constexpr char kCheckmsf[] = "/cgi-bin/webui_cgi?checkmsf";

class WebServer : public testing::Test {
 protected:
  // The password that it printed, if any.
  std::string Start() {
    server_ = Program{{"webserver"}};
    EXPECT_TRUE(WaitUntil([] { return TcpPortListens(80); }));
    // Read only once the port listens, so the password must have been printed by then.
    const std::string output = server_.Output();
    const size_t at = output.find("password ");
    // Skips the 9 characters of "password " and takes the text up to the next full stop: "password
    // abc. It" gives "abc". Without such a line the result is empty.
    return at == std::string::npos ? "" : output.substr(at + 9, output.find('.', at) - at - 9);
  }

  void Stop() {
    server_.Stop();
    // Otherwise the next Start could take the old server's port for the new one's.
    ASSERT_TRUE(WaitUntil([] { return !TcpPortListens(80); }));
  }

  // The HTTP status, then the body.
  static std::string Get(const std::string& path, const std::string& login = "",
                         const std::string& host = "127.0.0.1") {
    // curl adds the status on a line of its own after the body, so the last line end separates the
    // two even if the body has several: "image", line end, "200" becomes "200 image".
    Command curl{"curl", "-s", "-w", "\n%{http_code}"};
    if (!login.empty()) curl.insert(curl.end(), {"-u", login});
    curl.push_back("http://" + host + path);
    const std::string output = RunProgram(curl).output;
    const size_t end = output.rfind('\n');
    if (end == std::string::npos) return output;
    return output.substr(end + 1) + ' ' + output.substr(0, end);
  }

  Program server_;
};

TEST_F(WebServer, DemandsTheLoginWhosePasswordItMadeAndShowedOnce) {
  const std::string password = Start();
  ASSERT_EQ(password.size(), 16u);
  const std::string stored = ReadFile(kLoginFile);
  // $6$ marks a SHA-512 crypt hash, so the file does not hold the password itself.
  EXPECT_THAT(stored, StartsWith("admin:$6$"));
  EXPECT_THAT(stored, Not(HasSubstr(password)));

  EXPECT_THAT(Get(kCheckmsf), StartsWith("401"));
  EXPECT_THAT(Get(kCheckmsf, "admin:" + password + "x"), StartsWith("401"));
  EXPECT_EQ(Get(kCheckmsf, "admin:" + password), "200 {\"error\":\"none\", \"msfrequests\":[]}");
  // Queries can carry passwords: none reaches a log.
  EXPECT_THAT(Get("/cgi-bin/webui_cgi?adduser:1:2:3:4:5:6:S:7:8:9:secret", "admin:" + password),
              StartsWith("200"));
  EXPECT_FALSE(server_.Printed("secret"));

  Stop();
  // With a stored login the server prints no password and leaves the file as it was.
  EXPECT_EQ(Start(), "");
  EXPECT_EQ(ReadFile(kLoginFile), stored);
  Stop();
  // Without the file the next start is a first start again and must make a different password.
  ASSERT_EQ(unlink(kLoginFile), 0);
  const std::string next = Start();
  EXPECT_EQ(next.size(), 16u);
  EXPECT_NE(next, password);
}

// A first start on a full flash: the login works for this run and leaves nothing on the flash, and the next
// start with room makes and stores a new one.
TEST_F(WebServer, ALoginThatTheFlashHasNoRoomForHoldsUntilTheNextStart) {
  ASSERT_EQ(mount("flash", "/bp_data", "tmpfs", 0, "size=4k"), 0);
  // The file system holds 4 KB, so writing 8 KB has to fail. That failure proves that no room is
  // left.
  EXPECT_NE(RunShell("head -c 8k /dev/zero > /bp_data/filler").status, 0);
  const std::string password = Start();
  ASSERT_EQ(password.size(), 16u) << server_.Output();
  EXPECT_TRUE(server_.Printed("it holds until the next start")) << server_.Output();
  EXPECT_EQ(Get(kCheckmsf, "admin:" + password), "200 {\"error\":\"none\", \"msfrequests\":[]}");
  EXPECT_THAT(Get(kCheckmsf, "admin:" + password + "x"), StartsWith("401"));
  // Not even an empty or partly written login file may remain beside the filler.
  EXPECT_EQ(RunShell("ls -A /bp_data").output, "filler\n");
  ASSERT_NO_FATAL_FAILURE(Stop());

  ASSERT_EQ(unlink("/bp_data/filler"), 0);
  const std::string next = Start();
  EXPECT_EQ(next.size(), 16u);
  EXPECT_NE(next, password);
  EXPECT_TRUE(server_.Printed("It is shown only this once.")) << server_.Output();
  EXPECT_THAT(ReadFile(kLoginFile), StartsWith("admin:$6$"));
  // The password of the run without storage ends with that run.
  EXPECT_THAT(Get(kCheckmsf, "admin:" + password), StartsWith("401"));
  EXPECT_THAT(Get(kCheckmsf, "admin:" + next), StartsWith("200"));
  ASSERT_NO_FATAL_FAILURE(Stop());
  // Detaches the mount even if something still uses it, so that the directory beneath is visible
  // again.
  umount2("/bp_data", MNT_DETACH);
}

TEST_F(WebServer, GivesTheBaseStationsTheirFilesOnTheLanWithoutLogin) {
  ASSERT_TRUE(WriteFile("/data1/autoupdate/image.bin", "image"));
  const std::string password = Start();
  EXPECT_EQ(Get("/autoupdate/image.bin", "", kServerAddress), "200 image");
  // The LAN address does not offer the CGI at all: even the right login gets 404, not 401.
  EXPECT_THAT(Get(kCheckmsf, "admin:" + password, kServerAddress), StartsWith("404"));
  ASSERT_TRUE(WriteFile("/data1/cores/core.qgap", "core"));
  EXPECT_THAT(Get("/cores/core.qgap", "", kServerAddress), StartsWith("403"));
}

TEST_F(WebServer, GivesTheMusicOnHoldAndTheUploadedFirmwareOnTheLan) {
  ASSERT_TRUE(WriteFile("/data/lib/qgap/moh/moh.wav", "RIFF"));
  ASSERT_TRUE(WriteFile("/tmp/boa/upload/handset.bin", "handset"));
  ASSERT_TRUE(WriteFile("/var/www/boa/html/upload/firmware_rfp.bin", "rfp"));
  ASSERT_TRUE(WriteFile("/tmp/boa/upload/firmware.ver", "1.0"));
  Start();
  // One URL path, /upload, is served from three directories.
  EXPECT_EQ(Get("/upload/moh/moh.wav", "", kServerAddress), "200 RIFF");
  EXPECT_EQ(Get("/upload/handset.bin", "", kServerAddress), "200 handset");
  EXPECT_EQ(Get("/upload/firmware_rfp.bin", "", kServerAddress), "200 rfp");
  // This file lies beside handset.bin, yet it is not handed out.
  EXPECT_THAT(Get("/upload/firmware.ver", "", kServerAddress), StartsWith("404"));

  // A second load of an unchanged file is answered without the file.
  const std::string url = std::string{"http://"} + kServerAddress + "/upload/moh/moh.wav";
  const std::string headers = RunProgram({"curl", "-s", "-D", "-", "-o", "/dev/null", url}).output;
  EXPECT_THAT(headers, HasSubstr("Content-Type: audio/wav"));
  const size_t at = headers.find("Last-Modified: ");
  ASSERT_NE(at, std::string::npos) << headers;
  // Skips the 15 characters of "Last-Modified: " and stops before the CR that ends an HTTP header
  // line.
  const std::string modified = headers.substr(at + 15, headers.find('\r', at) - at - 15);
  const auto status = [&](const std::string& since) {
    return RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
                       "If-Modified-Since: " + since, url})
        .output;
  };
  EXPECT_EQ(status(modified), "304");
  // The media resources' curl asks with the time of their own copy, which is later.
  const std::string now = RunShell("date -u '+%a, %d %b %Y %H:%M:%S GMT'").output;
  // A time later than the file's must also give 304, so comparing for equality would not be
  // enough.
  EXPECT_EQ(status(now.substr(0, now.find('\n'))), "304");
  EXPECT_EQ(status("Thu, 01 Jan 1998 10:00:00 GMT"), "200") << "changed since";
}

TEST_F(WebServer, RefusesAnUploadLargerThanAFirmwareImageAndStoresNothing) {
  const std::string login = "admin:" + Start();
  const auto upload = [&](const char* size) {
    // `truncate` sets the size in both directions, so the second call shrinks the 40 MB body to 1
    // MB.
    EXPECT_EQ(RunShell(std::string{"truncate -s "} + size + " /tmp/body").status, 0);
    return RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", login, "--data-binary",
                       "@/tmp/body", "http://127.0.0.1/cgi-bin/upload?flashfile"})
        .output;
  };
  EXPECT_EQ(upload("40M"), "413");
  // Neither the finished file nor a partial one may remain, nor a temporary one in /var/tmp.
  EXPECT_FALSE(FileExists("/tmp/flashfile"));
  EXPECT_FALSE(FileExists("/tmp/flashfile.part"));
  EXPECT_EQ(RunShell("ls -A /var/tmp").output, "");
  EXPECT_EQ(upload("1M"), "200");
  // 1u << 20 is 1048576, the 1M sent. A missing file counts as 0 and fails as well.
  EXPECT_EQ(FileSize("/tmp/flashfile").value_or(0), 1u << 20);
}

// A page of another site can make the browser send the login along, but not hide where it came from.
TEST_F(WebServer, RefusesACommandOrAnUploadThatAPageOfAnotherSiteSent) {
  const std::string login = "admin:" + Start();
  struct Case {
    std::vector<std::string> headers;
    std::string status;
  };
  // A request with neither header passes, as from curl. An origin must match the whole host and
  // port, so a longer name that begins with the address or another port is refused. A foreign
  // Origin is refused even beside a good Referer.
  const Case cases[] = {
      {{}, "200"},
      {{"Origin: http://127.0.0.1"}, "200"},
      {{"Referer: http://127.0.0.1/index.html?page=users"}, "200"},
      {{"Origin: http://attacker.example"}, "403"},
      {{"Origin: null"}, "403"},
      {{"Origin: http://127.0.0.1.attacker.example"}, "403"},
      {{"Origin: http://127.0.0.1:8080"}, "403"},
      {{"Referer: http://attacker.example/127.0.0.1/"}, "403"},
      {{"Origin: http://attacker.example", "Referer: http://127.0.0.1/"}, "403"},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/cgi-bin/webui_cgi?deluser:1", "/cgi-bin/upload?configfile"}) {
      // Clears what an accepted upload left, so that a file found after a refusal can only come
      // from the refused request.
      RemoveFile("/var/www/boa/html/upload/configfile");
      Command curl{"curl", "-s", "-o", "/tmp/body", "-w", "%{http_code}", "-u", login, "--data-binary", "x"};
      for (const std::string& header : c.headers) curl.insert(curl.end(), {"-H", header});
      curl.push_back(std::string{"http://127.0.0.1"} + path);
      EXPECT_EQ(RunProgram(curl).output, c.status) << path << ' ' << testing::PrintToString(c.headers);
      if (c.status == "403") {
        EXPECT_EQ(ReadFile("/tmp/body"), "{\"error\": \"request_from_another_site\"}\n");
        EXPECT_FALSE(FileExists("/var/www/boa/html/upload/configfile"));
      }
    }
  }
}

// The bridge server owns no page: whatever the bridge CGI asks for is the error page of its "Not Found".
TEST_F(WebServer, AnswersThePagesOfTheHttpBridgeWithNotFound) {
  Program bridge_server{{"httpbridged"}};
  // The kernel shows each zero byte of an abstract socket name as '@'. The one in front marks the
  // name as abstract, and the one behind shows that the address was bound with its zero padding.
  ASSERT_TRUE(WaitUntil(
      [] { return Contains(ReadFile("/proc/net/unix"), std::string{" @"} + kHttpBridgeServerName + '@'); }));
  const std::string login = "admin:" + Start();
  const std::string page =
      "<html><head><title>Not Found</title></head>\r\n<body><h1>404 Not Found</h1></body>The requested URL "
      "was "
      "not found on this server.</html>\r\n";
  EXPECT_EQ(Get("/cgi-bin/httpbridge?status=1", login), "404 " + page);

  // Runs at the same time each get their own answer, also on HTTP/1.0.
  const auto headers = [&](const char* version) {
    return Program{{"curl", "-s", version, "-D", "-", "-o", "/dev/null", "-u", login,
                    "http://127.0.0.1/cgi-bin/httpbridge/more?x=2"}};
  };
  // Both are started before either is waited for, so that their requests can overlap.
  Program first = headers("--http1.1"), second = headers("--http1.0");
  ASSERT_EQ(first.Wait(), 0);
  ASSERT_EQ(second.Wait(), 0);
  for (const Program* run : {&first, &second}) {
    EXPECT_THAT(run->Output(), StartsWith("HTTP/1.")) << run->Output();
    EXPECT_THAT(run->Output(), HasSubstr(" 404 Not Found\r\n"));
    EXPECT_THAT(run->Output(), HasSubstr("Content-Type: text/html\r\n"));
    EXPECT_THAT(run->Output(), HasSubstr(Format("Content-Length: %zu\r\n", page.size())));
  }
  // Polled, because the server's own output may arrive after curl has its answer.
  EXPECT_TRUE(WaitUntil([&] { return bridge_server.Printed("No page /cgi-bin/httpbridge"); }))
      << bridge_server.Output();
}

}  // namespace
}  // namespace test
