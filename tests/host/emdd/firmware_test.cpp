// The system firmware sent in packets and burnt, with the burn script's progress.
#include "proto/emd/admin_options.h"
#include "proto/emd/inventory.h"
#include "proto/emd/system_firmware.h"
#include "proto/signal/mr_maintenance.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

class EmdFirmware : public ProcessTest {
 protected:
  EmdFirmware() { Start(); }

  Bytes Packet(std::string_view data, int sum_offset = 0) {
    uint8_t sum = sum_offset;
    for (const char c : data) sum += static_cast<uint8_t>(c);
    client_.Send(SystemOptionsEvent, FIRMWARE_PACKET_REQ, wire::Writer{}.u8(sum).chars(data).view());
    return client_.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM);
  }

  Bytes NextProgress() { return client_.Await(SystemOptionsEvent, FIRMWARE_PROGRESS_IND); }

  Program service_{{"emdd"}};
  EmdConnection client_;
};

TEST_F(EmdFirmware, ThePacketsBecomeTheImageThatIsBurnt) {
  client_.Send(SystemOptionsEvent, FIRMWARE_START_REQ);
  EXPECT_EQ(client_.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), Bytes{0});
  EXPECT_EQ(Packet("first "), Bytes{0});
  EXPECT_EQ(Packet("garbled", 1), Bytes{1}) << "the sender sends it again";
  EXPECT_EQ(Packet("second"), Bytes{0});
  client_.Send(SystemOptionsEvent, FIRMWARE_PACKET_REQ, Bytes{0});
  EXPECT_EQ(client_.Await(SystemOptionsEvent, FIRMWARE_PACKET_CFM), Bytes{0});
  EXPECT_EQ(ReadFile("/tmp/vxr5400-flash.bin"), "first second");

  uint8_t sum = 0;
  for (const char c : std::string_view{"first second"}) sum += static_cast<uint8_t>(c);
  client_.Send(SystemOptionsEvent, FIRMWARE_BURN_REQ, Bytes{sum});
  for (const auto& [status, percent] : {std::pair{3, 10}, {4, 40}, {5, 80}, {6, 100}})
    EXPECT_EQ(NextProgress(),
              (Bytes{kMasterShelf, static_cast<uint8_t>(status), static_cast<uint8_t>(percent), 0}));
  EXPECT_TRUE(WaitForCommand("vxr5400_bin_burn_reboot.sh noreboot"));

  client_.Send(SystemOptionsEvent, FIRMWARE_BURN_REQ, Bytes{static_cast<uint8_t>(sum + 1)});
  EXPECT_EQ(wire::AsText(NextProgress()).substr(0, 3), std::string_view("\x01\x01\x00", 3));
}

TEST_F(EmdFirmware, AMissingImageFailsTheBurn) {
  client_.Send(SystemOptionsEvent, FIRMWARE_BURN_REQ, Bytes{0});
  const Bytes progress = NextProgress();
  ASSERT_GE(progress.size(), 4U);
  EXPECT_EQ(progress[1], 1);
  EXPECT_EQ(wire::Reader{ByteView{progress}.subspan(3)}.text(), "no image in /tmp/vxr5400-flash.bin");
}

TEST_F(EmdFirmware, CapturesAreFetchedByTheMediaResourceManagerAndPacked) {
  Neighbour& media = Script(MR_MANAGE_PROCESS_ID, Reach::kExternal);
  client_.Send(AdminOptionsEvent, PCAP_SETUP_REQ,
               wire::Writer{}.u8(MrPcapTraceReq::kFetch).le16(7).u8(0).view());
  auto fetch = media.Await<MrPcapTraceReq>();
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->action, MrPcapTraceReq::kFetch);
  EXPECT_EQ(fetch->filter, 7);
  EXPECT_TRUE(FileExists("/tmp/tcpdump")) << "made before the traces are fetched into it";

  ASSERT_TRUE(WriteFile("/tmp/tcpdump/mr_0102.cap", "trace"));
  auto cfm = NewSignal<MrPcapTraceCfm>();
  cfm->context = fetch->context;
  cfm->action = fetch->action;
  media.Send(std::move(cfm), fetch->reply_process);
  EXPECT_EQ(wire::ToHex(client_.Await(AdminOptionsEvent, PCAP_SETUP_CFM)), "0200");
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, PCAP_PACK_REQ), Bytes{0});
  EXPECT_EQ(RunShell("tar tzf /tmp/tcpdump/tcpdump.tar.gz").output, "tmp/tcpdump/mr_0102.cap\n");
}

TEST_F(EmdFirmware, TheInventoryListsTheCardsThatTheSystemControlManagerKnows) {
  Neighbour& scm = Script(SCM_PROCESS_ID, Reach::kExternal);
  scm.On(APP_EMD_PRIMITIVE, EMD_TO_SCM, [](Signal signal) {
    const EmdMessage request = ReadEmdSignal(signal).value();
    wire::Writer out;
    if (request.sub_event == HARDWARE_CONFIG_REQ) {
      out.u8(1).u8(1).u8(0).text("BP1").text("CPU1");
      out.text("WN04").text("RFP1");
      for (int slot = 2; slot <= 8; ++slot) out.text("EMPTY").text("");
      out.text("CPU link");
    } else {
      out.u8(1).text("B-123").text("F-456").text("S-789");
      for (int slot = 2; slot <= 8; ++slot) out.text("");
    }
    SendEmdAnswer(request, EMD_FROM_SCM, out.view());
  });
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, INVENTORY_REQ, Bytes{2}), Bytes{1});
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, INVENTORY_REQ, Bytes{1}), Bytes{0});
  EXPECT_EQ(ReadFile("/tmp/inventory.csv"),
            "Shelf;Slot;Card;PCS;Serial number\n1;-;Backplane;BP1;B-123\n1;0;CPU "
            "link;CPU1;F-456\n1;1;WN04;RFP1;S-789\n");
}

TEST_F(EmdFirmware, WithoutCapturesThereIsNothingToPack) {
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, PCAP_PACK_REQ), Bytes{1});
}

}  // namespace
}  // namespace test
