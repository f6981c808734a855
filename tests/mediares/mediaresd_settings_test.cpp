// The real mediaresd takes the server's clock, settings and music, and leaves only when the server says so.
#include <gmock/gmock.h>

#include "lib/platform/clock.h"
#include "lib/qsf/text.h"
#include "tests/mediares/mediaresd.h"

namespace test {
namespace {

using namespace mr_link;
using std::chrono::milliseconds;
using testing::HasSubstr;

constexpr milliseconds kServerTime{1925089445678};  // 2031-01-02 03:04:05.678 UTC
// The path where the card keeps its music: the test compares this file byte for byte with the one
// the web server offers, and expects it gone once the music is forgotten.
constexpr char kMusic[] = "/data/lib/qmedia/moh/moh.wav";

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Adds to the scripted server and card of MediaresdTest a running configd and the means to look at
// what a message changed outside the link: settings through the config program, the wall clock,
// and socket marks through ss.
class MediaresdSettings : public MediaresdTest {
 protected:
  // Takes one newline off the end, so that values compare as plain text. The exit status is not
  // looked at: when config fails, whatever it printed is returned as the value.
  static std::string Setting(const char* key) {
    std::string value = RunProgram({"config", "get", key}).output;
    if (value.ends_with('\n')) value.pop_back();
    return value;
  }
  // Polls, because a setting may reach configd some time after the message that caused it was
  // sent.
  [[nodiscard]] static bool SettingBecomes(const char* key, std::string_view value) {
    return WaitUntil([&] { return Setting(key) == value; });
  }
  // The clock runs on while the test works, so anything less than 5 s to either side counts as
  // equal.
  static bool ClockNear(milliseconds time) { return std::chrono::abs(platform::WallNow() - time) < 5s; }

  // Fills in the host alone, so a caller that wants a port, facility or level sets it, and a field
  // left out goes to the card as absent. The message lives in the arena, which must outlast the
  // sending.
  static MediaResource__RemoteSyslog& Syslog(pb::Arena& arena, const char* host) {
    auto& syslog = arena.New(media_resource__remote_syslog__init);
    syslog.host = arena.Text(host);
    return syslog;
  }

  void SetTime(milliseconds time) {
    pb::Arena arena;
    auto& message = arena.New(media_resource__set_time__init);
    // Splits the milliseconds in two: 1925089445678 becomes 1925089445 seconds and 678000
    // microseconds. The StartupAck carries its time as a single count of milliseconds instead.
    const ServerTime words{.seconds = static_cast<uint32_t>(time / 1s),
                           .microseconds = static_cast<uint32_t>(time % 1s / 1us)};
    PB_SET(message, server_time, arena.Data(wire::BytesOf(words)));
    Send(kSetTime, message.base);
    // This exchange follows SetTime on the same link, so once it is answered the clock can be
    // checked without polling.
    Statistics();
  }

  // The socket's type of service and priority, as the kernel reports them for the card's end of the link.
  static std::string LinkQuality() {
    // Both ends of the loopback connection are on this host. The server's port is the destination
    // only for the card's socket, so the filter leaves out the server's own end.
    return RunShell(Format("ss -Htn --tos state established '( dport = :%u )'", kPort)).output;
  }

  // As a member of the derived class it starts after the members of MediaresdTest and is stopped
  // before them.
  Program configd_{{"configd"}};
};

TEST_F(MediaresdSettings, TakesTheClockTheZoneTheLogServerAndTheQualityOfServiceOfTheStartupAck) {
  Admit([](pb::Arena& arena, MediaResource__StartupAck& ack) {
    PB_SET(ack, datetime, kServerTime.count());
    ack.timezone = arena.Text("CET-1CEST,M3.5.0,M10.5.0/3");
    auto& syslog = Syslog(arena, "192.0.2.7");
    PB_SET(syslog, port, 1514);
    PB_SET(syslog, facility, 17);
    syslog.level = arena.Text("debug");
    ack.remote_syslog = &syslog;
    PB_SET(ack, signaling_tos, 0xB8);
    PB_SET(ack, signaling_vlan_cos, 5);
  });
  Statistics();
  EXPECT_TRUE(ClockNear(kServerTime));
  EXPECT_TRUE(SettingBecomes("network.timezone", "CET-1CEST,M3.5.0,M10.5.0/3"));
  EXPECT_TRUE(SettingBecomes("log.syslog.level", "debug"));
  // These three are read once, without polling, so the check counts on their being stored by the
  // time the level shows.
  EXPECT_EQ(
      std::tuple(Setting("log.syslog.host"), Setting("log.syslog.port"), Setting("log.syslog.facility")),
      std::tuple("192.0.2.7", "1514", "17"));
  EXPECT_THAT(LinkQuality(), testing::AllOf(HasSubstr("tos:0xb8"), HasSubstr("class_id:0x5")));

  // A server list changes the log server alone, and only where it names a host.
  pb::Arena arena;
  auto& list = arena.New(media_resource__server_list__init);
  list.remote_syslog = &arena.New(media_resource__remote_syslog__init);
  // A port without a host: were it taken, the port read at the end would be 999 instead of 1514.
  PB_SET(*list.remote_syslog, port, 999);
  Send(kServerList, list.base);
  list.remote_syslog = &Syslog(arena, "192.0.2.8");
  Send(kServerList, list.base);
  // The second list follows the first on the link, so when its host shows, the first has been
  // dealt with as well. That list has no port, which must leave the 1514 of the StartupAck in
  // place.
  EXPECT_TRUE(SettingBecomes("log.syslog.host", "192.0.2.8"));
  EXPECT_EQ(Setting("log.syslog.port"), "1514");
}

// The card's own time servers are better than the server's word at admission, but not than its SetTime.
TEST_F(MediaresdSettings, TheClockOfTheStartupAckGivesWayToTimeServers) {
  const auto with_time = [](pb::Arena&, MediaResource__StartupAck& ack) {
    PB_SET(ack, datetime, kServerTime.count());
  };
  // The DHCP case comes first because it can use the program that the fixture started; the
  // configured case needs a new one.
  for (const bool from_dhcp : {true, false}) {
    SCOPED_TRACE(from_dhcp ? "a time server from DHCP" : "a time server configured");
    if (from_dhcp) {
      ASSERT_TRUE(::WriteFile("/var/run/dhcp_ntp", "192.0.2.1\n"));
    } else {
      // The program starts with the setting, which cannot then be on its way to it.
      RemoveFile("/var/run/dhcp_ntp");
      ASSERT_EQ(RunProgram({"config", "set", "network.ntp", "192.0.2.1"}).status, 0);
      program_.Stop();
      // Frames gathered from the stopped program must not be taken for those of the new one.
      from_card_.clear();
      program_ = Program{{"mediaresd"}};
    }
    // Sets the clock to 2030-09-24, far from both times checked below. Without this the second
    // round would begin with the clock that the first one left near `later`, and would pass even
    // if SetTime did nothing.
    platform::SetWallClock(kServerTime - 100 * 24h);
    Admit(with_time);
    Statistics();
    EXPECT_FALSE(ClockNear(kServerTime));
    // A whole day on, the time still ends in 05.678 s, which the log shows in microseconds as
    // ":05.678000".
    const milliseconds later = kServerTime + 24h;
    SetTime(later);
    EXPECT_TRUE(ClockNear(later));
  }
  EXPECT_TRUE(WaitForOutput(program_, "set server time in MRC "));
  EXPECT_TRUE(WaitForOutput(program_, ":05.678000"));
}

// A channel's media goes out marked as the server asked when it allocated the channel.
TEST_F(MediaresdSettings, AChannelsMediaHasTheTypeOfServiceAndPriorityOfItsAllocation) {
  Admit();
  pb::Arena arena;
  auto& request = arena.New(media_resource__allocate_req__init);
  PB_SET(request, context, 1);
  request.rfp_address = SockAddrToPb(arena, {});
  PB_SET(request, tos, 0x88);
  PB_SET(request, vlan_cos, 6);
  Send(kAllocateReq, request.base);
  const uint32_t channel = Await(kAllocateCfm, media_resource__allocate_cfm__unpack)->resource_id;
  UdpPeer phone;
  const uint16_t port = OpenSession(channel, phone.port());
  ASSERT_NE(port, 0);
  // Here the port is the source, as the socket belongs to the engine; -a lists it even if it is
  // not connected.
  EXPECT_THAT(RunShell(Format("ss -Huan --tos '( sport = :%u )'", port)).output,
              testing::AllOf(HasSubstr("tos:0x88"), HasSubstr("class_id:0x6")));
}

TEST_F(MediaresdSettings, FetchesTheMusicThatTheServerNamesFromItsWebServer) {
  // Each port gets its own root with its own file, so a request to the wrong port finds nothing.
  for (const char* root : {"/tmp/www", "/tmp/www8080"}) {
    ASSERT_EQ(mkdir(root, 0755), 0);
  }
  // The tones differ, 440 and 660 Hz, so the comparisons below can tell the second file from a
  // first that was left in place.
  ASSERT_EQ(RunShell("sox -n -r 8000 -b 16 -c 1 /tmp/www/first.wav synth 1 sine 440 && "
                     "sox -n -r 8000 -b 16 -c 1 /tmp/www8080/second.wav synth 1 sine 660")
                .status,
            0);
  ::WriteFile("/tmp/lighttpd.conf", R"(server.document-root = "/tmp/www"
      server.stat-cache-engine = "disable"
      $SERVER["socket"] == ":8080" { server.document-root = "/tmp/www8080" })");
  // With -D lighttpd stays in the foreground, so it remains the process that Program started and
  // can stop.
  Program web_server{{"lighttpd", "-D", "-f", "/tmp/lighttpd.conf"}};
  ASSERT_TRUE(WaitUntil([] { return TcpPortListens(80) && TcpPortListens(8080); }));

  // A download under way refuses the next, so each is waited for.
  const auto loaded = [&](size_t times) {
    // The count covers the whole output since the start, so `times` is a running total, and one
    // load too many fails as well.
    return WaitUntil([&] { return Count(program_.Output(), "Music-on-Hold loaded") == times; });
  };
  // No port is named here, and the file is expected from the server on port 80.
  Admit([](pb::Arena& arena, MediaResource__StartupAck& ack) { ack.moh_path = arena.Text("first.wav"); });
  ASSERT_TRUE(loaded(1));
  EXPECT_EQ(::ReadFile(kMusic), ::ReadFile("/tmp/www/first.wav"));

  pb::Arena arena;
  auto& request = arena.New(media_resource__moh_load_req__init);
  request.moh_path = arena.Text("second.wav");
  PB_SET(request, http_port, 8080);
  Send(kMohLoadReq, request.base);
  ASSERT_TRUE(loaded(2));
  EXPECT_EQ(::ReadFile(kMusic), ::ReadFile("/tmp/www8080/second.wav"));

  // A request without a path asks for no music at all, and the card then removes its file.
  Send(kMohLoadReq, arena.New(media_resource__moh_load_req__init).base);
  EXPECT_TRUE(WaitUntil([] { return !::FileExists(kMusic); })) << "the music is forgotten";
}

TEST_F(MediaresdSettings, ServesOnlyAfterAStartupAckThatNamesItsServers) {
  Admit([](pb::Arena&, MediaResource__StartupAck& ack) { ack.n_servers = 0; });
  MediaResource__AllocateReq allocate = MEDIA_RESOURCE__ALLOCATE_REQ__INIT;
  // This request must go unanswered. The engineering request after it does get an answer, with
  // status 1, and the empty `passed_over_` shows that no AllocateCfm came before that.
  Send(kAllocateReq, allocate.base);
  MediaResource__EngDataReq engineering = MEDIA_RESOURCE__ENG_DATA_REQ__INIT;
  Send(kEngDataReq, engineering.base);
  EXPECT_EQ(Await(kEngDataCfm, media_resource__eng_data_cfm__unpack)->status, 1U);
  EXPECT_THAT(passed_over_, testing::ElementsAre());
  EXPECT_TRUE(WaitForOutput(program_, "Media resource STARTUP_ACK message is missing required elements"));
  EXPECT_TRUE(WaitForOutput(program_, "came before the StartupAck"));

  pb::Arena arena;
  auto& ack = arena.New(media_resource__startup_ack__init);
  // Marks the two fields as present while their values stay 0: the card has to find them in the
  // message, not find them on.
  ack.has_internal_srtp = ack.has_external_srtp = 1;
  ack.n_servers = 1;
  ack.servers = arena.Array<char*>(1);
  ack.servers[0] = arena.Text(kLoopback);
  Send(kStartupAck, ack.base);
  // The complete StartupAck came over the same link, so a refused one can be made good without
  // connecting again.
  EXPECT_EQ(Allocate()->status, 0U);
}

// Only a server that has disabled the card, or gives no reason, closes the link; one that finds the card's
// protocol too old leaves it open.
TEST_F(MediaresdSettings, LeavesOnlyForTheShutdownReasonsThatSaySo) {
  struct Case {
    uint32_t reason;
    bool closes;
    const char* logged;
  };
  // clang-format off
  constexpr Case kCases[] = {
      {MEDIA_RESOURCE__SHUTDOWN__REASON__RESTART,  false, "MR (serial 16777217): Unknown shutdown reason received"},
      {MEDIA_RESOURCE__SHUTDOWN__REASON__RESET,    false, "MR (serial 16777217): Unknown shutdown reason received"},
      {9,                                          false, "MR (serial 16777217): Unknown shutdown reason received"},
      {MEDIA_RESOURCE__SHUTDOWN__REASON__OUTDATED, false, "Server expected protocol version 13, MR supports protocol version 12"},
      {MEDIA_RESOURCE__SHUTDOWN__REASON__UNKNOWN,  true,  "Connection to QGAP shutdown by server"},
      {MEDIA_RESOURCE__SHUTDOWN__REASON__DISABLED, true,  "Connection to QGAP shutdown by server"},
  };
  // clang-format on
  Admit();
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.reason);
    pb::Arena arena;
    // Every round lends one channel, to show whether the shutdown takes it back.
    Allocate();
    auto& shutdown = arena.New(media_resource__shutdown__init);
    PB_SET(shutdown, reason, test.reason);
    // The version that the server expects, which the card repeats in its message for OUTDATED; the
    // other reasons carry it too, but their expected messages do not show it.
    PB_SET(shutdown, info, 13);
    Send(kShutdown, shutdown.base);
    if (test.closes) {
      EXPECT_TRUE(link_.WaitForClose());
      // The next round needs a link again. The lent channel went with the old one, so the count of
      // active channels must be 0 without a FreeReq.
      Readmit();
    } else {
      EXPECT_EQ(Statistics()->active, 1U) << "the channel is still lent";
      MediaResource__FreeReq free = MEDIA_RESOURCE__FREE_REQ__INIT;
      PB_SET(free, context, 0);
      // Channel 16 is the first to be lent, and as each round ends with none active, Allocate
      // gives it out again every time.
      PB_SET(free, resource_id, 16);
      Send(kFreeReq, free.base);
      Await(kFreeCfm, media_resource__free_cfm__unpack);
    }
    EXPECT_TRUE(WaitForOutput(program_, test.logged));
    EXPECT_EQ(Statistics()->active, 0U);
  }
  // Checked after all six cases: RESTART and RESET, whatever their names suggest, must not reboot
  // the card either.
  EXPECT_EQ(std::ranges::count(RecordedCommands(), "reboot"), 0);
}

}  // namespace
}  // namespace test
