// The update of a range, and the automatic update, with lighttpd as the web server.
#include <sys/mount.h>

#include "lib/qsf/text.h"
#include "tests/server/ip_rfp/fixture.h"
#include "tests/support/peers.h"

namespace test {
namespace {

// Checks how base stations get new firmware: on request for a range of RFP numbers, and
// automatically once an image and its version are imported. Requests go to the server as signals.
// Scripted base stations leave each answer to the test, while simulated ones fetch the image
// through lighttpd and reboot by themselves. The first base station of a test is RFP 512 and each
// new serial gets the next number, so index 1 is RFP 513.
constexpr char kUpdated[] = "0805";

struct Firmware : IpRfpTest {
  uint32_t Update(RfpNo first, RfpNo last, const std::string& file) {
    // Written anew for each call, because the server deletes the file when an update ends or is
    // refused.
    WriteFile(file, "image");
    auto request = NewRequest<IpRfpUpdateReq>();
    request->first = first;
    request->last = last;
    request->http_port = 80;
    request->image_file = file;
    request->url_path = "image";
    Request(IP_RFP_UPDATE_req, std::move(request));
    return AwaitAnswer<IpRfpResultCfm>(IP_RFP_UPDATE_cfm).result;
  }

  IpRfpUpdateStatusCfm Status() {
    Request(IP_RFP_UPDATE_STATUS_req);
    return AwaitAnswer<IpRfpUpdateStatusCfm>(IP_RFP_UPDATE_STATUS_cfm);
  }

  // Without a version there is no version file.
  uint32_t Import(const std::string& image, const std::string& version) {
    WriteFile("/tmp/new.bin", image);
    if (!version.empty()) WriteFile("/tmp/new.ver", version);
    auto request = NewRequest<IpRfpFirmwareImportReq>();
    request->image_file = "/tmp/new.bin";
    request->version_file = "/tmp/new.ver";
    Request(IP_RFP_FIRMWARE_IMPORT_req, std::move(request));
    return AwaitAnswer<IpRfpResultCfm>(IP_RFP_FIRMWARE_IMPORT_cfm).result;
  }

  void StartAutomaticUpdate() {
    // Its cache of what a path names lasts a second, and a test imports twice within one.
    WriteFile(
        "/tmp/lighttpd.conf",
        "server.document-root = \"/data1\"\nserver.port = 8080\nserver.stat-cache-engine = \"disable\"\n");
    web_server = Program{{"lighttpd", "-D", "-f", "/tmp/lighttpd.conf"}};
    // The port must be open before any base station is offered the image, or its fetch could find
    // no server.
    ASSERT_TRUE(WaitUntil([] { return TcpPortListens(8080); }));
    ConfigSetInt("network.http-port", 8080);
    ConfigSetBool("rfp.auto.enable", true);
    StartServer();
  }

  bool HasFetched(size_t index, const std::string& image) {
    // Compares the whole image, so a fetch that is still under way does not count.
    return RunUntil([&] { return simulated[index].fetched_image() == image; });
  }

  Program web_server;
};

TEST_F(Firmware, ARangeIsUpdatedInTurn) {
  StartServer();
  for (const uint32_t serial : {1, 2, 3, 4, 5}) AddScripted(serial);
  // Leaves RFP 514 without a connection, so the range has to step over it.
  scripted[2].Close();
  // A range whose first number is above its last is refused, while one that reaches far beyond the
  // last base station is accepted.
  EXPECT_EQ(Update(513, 512, "/tmp/a"), kIpRfpFirmwareFailed);
  EXPECT_EQ(Update(512, 65535, "/tmp/a"), kIpRfpFirmwareOk);
  EXPECT_EQ(Update(512, 512, "/tmp/a"), kIpRfpFirmwareBusy);
  EXPECT_EQ(Update(512, 512, "/tmp/b"), kIpRfpFirmwareBusy);
  // Both refusals came while the first update ran: /tmp/a stays because that update uses it, and
  // /tmp/b is deleted with its refused request.
  EXPECT_TRUE(FileExists("/tmp/a") && !FileExists("/tmp/b"));

  // Index 2 is missing because it was closed. Only indexes 0 and 3 fewer than all report success:
  // the answers of 1 and 3 do not count, which leaves 2 updated, and neither stops the range.
  for (const auto& [index, status] : {std::pair{0, kUpdated}, {1, "0807"}, {3, ""}, {4, kUpdated}}) {
    ScriptedRfp& rfp = scripted[index];
    EXPECT_STREQ(pb::Unpack(rfp__update_firmware_req__unpack, rfp.NextBody(kUpdateFirmwareReq))->url,
                 "http://127.0.0.1:80/image");
    // An interim answer: the same RFP stays the current one until its next confirmation.
    rfp.Send(kUpdateFirmwareCfm, "0803");
    EXPECT_EQ(Status().current_rfp, 512 + index);
    rfp.Send(kUpdateFirmwareCfm, status);
  }
  EXPECT_TRUE(!Status().running && Status().updated == 2);
  // RFP 515 is index 3, whose last confirmation had an empty body.
  EXPECT_EQ(Record(515).firmware_status, 6u);
  EXPECT_FALSE(FileExists("/tmp/a"));
}

TEST_F(Firmware, AnUpdateEndsEarly) {
  StartServer();
  for (const uint32_t serial : {1, 2}) AddScripted(serial);
  // Each ends the update while RFP 512 is the current one: no answer for five minutes, a
  // confirmation from RFP 513 out of turn, and the loss of 512's connection. The loss comes last
  // because the rounds before it need that connection.
  const std::function<void()> mishaps[] = {[] { Advance(5min); },
                                           [&] { scripted[1].Send(kUpdateFirmwareCfm, kUpdated); },
                                           [&] { scripted[0].Close(), Settle(); }};
  for (const auto& mishap : mishaps) {
    EXPECT_EQ(Update(512, 513, "/tmp/a"), kIpRfpFirmwareOk);
    mishap();
    EXPECT_FALSE(Status().running || FileExists("/tmp/a"));
    // RFP 513 is in the range but is never asked, so the update ended and did not move on.
    EXPECT_TRUE(scripted[1].IsQuiet());
  }
}

TEST_F(Firmware, ImportedFirmwareReachesAllThatAreOutOfDateAndCallsAreWaitedFor) {
  StartAutomaticUpdate();
  for (const uint32_t serial : {1, 2, 3, 4})
    AddSimulated({.serial = serial, .firmware = {serial == 3 ? "15a" : "14A", ""}});
  Handset handset;
  handset.MoveTo(&simulated[1]);
  handset.Connect(Hex("000007"));

  const std::string image = "15A 1234\n" + std::string(300'000, '\xA5');
  EXPECT_EQ(Import(image, "15A 1234\n"), kIpRfpFirmwareOk);
  // The first window stops at 513 because RFP 514 already has the version: its "15a" counts as
  // equal to "15A". RFP 515 follows in a window of its own.
  EXPECT_TRUE(Logged("NoStart: 512 NoEnd: 513"));
  ASSERT_TRUE(HasFetched(0, image) && HasFetched(1, image));
  EXPECT_EQ(Import("other", "16A"), kIpRfpFirmwareBusy);
  Advance(10s);
  ASSERT_TRUE(HasFetched(3, image));
  // RFP 512 has had its image for ten seconds, but no reboot comes before the last window is
  // through.
  EXPECT_EQ(simulated[0].reboots(), 0u);

  const auto reboots = [&] {
    std::string counts;
    for (const radio::IpBaseStation& base : simulated) counts += std::to_string(base.reboots());
    return counts;
  };
  Advance(1min);
  // One digit for each base station by index: 0 and 3 have rebooted, 1 is held back by its call,
  // and 2 needed no update.
  EXPECT_EQ(reboots(), "1001");
  handset.Disconnect();
  Advance(5s);
  EXPECT_EQ(reboots(), "1101");
  Advance(1min);
  // Unchanged after another minute, so base stations that came back with the new version are not
  // updated again.
  EXPECT_EQ(reboots(), "1101");
  EXPECT_TRUE(simulated[1].is_up() && simulated[1].firmware().sw_pcs == "15A");
  EXPECT_TRUE(simulated[2].fetched_image().empty());
}

TEST_F(Firmware, TheLocalBaseStationIsNotUpdatedAndForceRebootsThroughACall) {
  ConfigSetBool("rfp.auto.force", true);
  StartAutomaticUpdate();
  // The loopback address marks this one as the local base station, so the window starts at 513.
  AddSimulated({.serial = 1, .address = SockAddr::FromIpv4(0x7F000001)});
  AddSimulated({.serial = 2});
  Handset handset;
  handset.MoveTo(&simulated[1]);
  handset.Connect(Hex("000007"));
  EXPECT_EQ(Import("15A 1\n", "15A 1\n"), kIpRfpFirmwareOk);
  ASSERT_TRUE(HasFetched(1, "15A 1\n"));
  EXPECT_TRUE(Logged("NoStart: 513 NoEnd: 513"));
  Advance(10s);
  // The handset is still connected here; without the force setting its call would hold the reboot
  // back.
  EXPECT_TRUE(RunUntil([&] { return simulated[1].reboots() == 1; }));
  EXPECT_TRUE(simulated[0].fetched_image().empty());
  EXPECT_EQ(simulated[0].reboots(), 0u);
}

// Firmware imported while updated base stations wait for their calls to end is offered to all at once, even
// with the automatic update switched off meanwhile.
TEST_F(Firmware, AnImportWhileRebootsWaitScansAgainAtOnce) {
  StartAutomaticUpdate();
  for (const uint32_t serial : {1, 2}) AddSimulated({.serial = serial});
  Handset handset;
  handset.MoveTo(&simulated[0]);
  handset.Connect(Hex("000007"));
  Import("15A\n", "15A");
  ASSERT_TRUE(HasFetched(0, "15A\n") && HasFetched(1, "15A\n"));
  Advance(10s);
  EXPECT_TRUE(RunUntil([&] { return simulated[1].reboots() == 1; }));
  Advance(2s);
  EXPECT_TRUE(RunUntil([&] { return simulated[1].is_up(); }));
  EXPECT_EQ(simulated[0].reboots(), 0u);  // held back by its call

  ConfigSetBool("rfp.auto.enable", false);
  // Makes sure that the state change found below comes from the second import.
  ClearLog();
  const std::string next = "16A, an image of another size\n";
  EXPECT_EQ(Import(next, "16A"), kIpRfpFirmwareOk);
  EXPECT_TRUE(Logged("Changed State: IDLE"));
  EXPECT_TRUE(HasFetched(0, next) && HasFetched(1, next));
}

TEST_F(Firmware, AnImageThatIsNotItsVersionStopsTheUpdates) {
  StartAutomaticUpdate();
  for (const uint32_t serial : {1, 2}) AddSimulated({.serial = serial});
  Handset handset;  // keeps the machine in its reboot state
  handset.MoveTo(&simulated[1]);
  handset.Connect(Hex("000007"));
  // The image reports 14A while its version file says 15A, so RFP 512 is still out of date after
  // its reboot. That is what the loop detection finds.
  Import("14A\n", "15A");
  ASSERT_TRUE(HasFetched(1, "14A\n"));
  Advance(12s);
  EXPECT_TRUE(Logged("RFP 512 auto update Loop detected"));
  ClearLog();
  AddSimulated({.serial = 3});
  handset.Disconnect();
  Advance(1min);
  EXPECT_FALSE(Logged("firmware update started"));
}

TEST_F(Firmware, ARefusedWindowIsRepeatedAndThenPolledOrGivenUp) {
  ConfigSetBool("rfp.auto.enable", true);
  StartServer();
  Import("image", "15A");
  // No version file is written this time, and the import is refused without one.
  EXPECT_EQ(Import("image", ""), kIpRfpFirmwareFailed);
  ScriptedRfp& outdated = scripted.emplace_back();
  outdated.SendStartup(1, 6);
  // This update is left unanswered and keeps the updater busy, so the automatic windows that
  // follow are refused.
  Update(512, 512, "/tmp/a");

  AddScripted(2);
  Advance(29s);
  EXPECT_FALSE(Logged("give up"));
  // The thirtieth second: refusals are repeated until then, and the window is given up.
  Advance(1s);
  EXPECT_TRUE(Logged("RFP automatic update give up - Start: 513 End: 513"));

  ScriptedRfp& rfp = AddScripted(3);
  // Ends the update that was in the way, so the repeated window for RFP 514 gets through this
  // time.
  outdated.Close();
  Advance(10s);
  rfp.NextBody(kUpdateFirmwareReq);
  rfp.Send(kUpdateFirmwareCfm, kUpdated);
  Advance(10s);
  rfp.NextBody(kListNeighbours);
  Advance(1s);
  rfp.NextBody(kStatReq);
  EXPECT_EQ(rfp.NextBody(kShutdown), Hex("0804 1078"));
}

TEST_F(Firmware, TheStartTimeIsWaitedForAndDeletedFirmwareIsNotOffered) {
  ConfigSetBool("rfp.auto.enable", true);
  // The minute is fixed at 45, so the start lies between 2 h 46 min and 3 h 45 min ahead: at 10:59
  // or at 10:00 it is 13:45. The two hours below therefore always end before it.
  ConfigSetString("rfp.auto.start_time", FormatLocalTime("%H:45", GetTime() + 3h));
  StartServer();
  Import("image", "15A");
  ScriptedRfp& rfp = AddScripted(1);
  Advance(2h);
  EXPECT_TRUE(rfp.IsQuiet());
  while (!Logged("Event: TIMEOUT")) Advance(TimeToNextTimer().value());
  Advance(1s);
  EXPECT_TRUE(Logged("firmware update started for RFPNo 512 to 512"));

  rfp.Close();
  Advance(10s);
  Request(IP_RFP_FIRMWARE_DELETE_req);
  EXPECT_EQ(AwaitAnswer<IpRfpResultCfm>(IP_RFP_FIRMWARE_DELETE_cfm).result, kIpRfpFirmwareOk);
  EXPECT_TRUE(ListFolder("/data1/autoupdate").empty());
  // Takes the start time out of the way, so that only the deleted firmware explains why the base
  // station is offered nothing.
  ConfigSetString("rfp.auto.start_time", "immediately");
  EXPECT_TRUE(AddScripted(1).IsQuiet());
}

// The upload lies in /tmp, another file system: a copy that finds no room is taken back, and the import
// fails.
TEST_F(Firmware, AnImportThatTheFlashHasNoRoomForLeavesNoPartOfItAndIsRefused) {
  ASSERT_EQ(mount("flash", "/data1", "tmpfs", 0, "size=16k"), 0);
  // The command has to fail: 32k do not fit into 16k, which shows that the file system is full.
  EXPECT_NE(RunShell("head -c 32k /dev/zero > /data1/filler").status, 0);
  StartServer();
  EXPECT_EQ(Import("image", "15A"), kIpRfpFirmwareFailed);
  EXPECT_TRUE(Logged("RFP: Failed to move file"));
  EXPECT_EQ(ListFolder("/data1/autoupdate"), std::vector<std::string>{});

  // Gives the room back, and the same import then succeeds with both files in place.
  ASSERT_EQ(unlink("/data1/filler"), 0);
  EXPECT_EQ(Import("image", "15A"), kIpRfpFirmwareOk);
  EXPECT_EQ(ReadFile("/data1/autoupdate/firmware_rfp.bin"), "image");
  EXPECT_EQ(ReadFile("/data1/autoupdate/firmware_rfp.ver"), "15A");
  umount2("/data1", MNT_DETACH);
}

}  // namespace
}  // namespace test
