// The clients' requests on IP base stations, against the real link server of the IP base stations.
#include <cstddef>

#include "lib/qsf/config.h"
#include "proto/emd/admin_options.h"
#include "proto/signal/ip_rfp.h"
#include "proto/signal/multi_link.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/process_table.h"
#include "tests/support/emd_connection.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

// One station's record in the list answer. The list test reads as far as byte 128: 2 bytes of
// number, 1 of rpn, 4 skipped, 1 state, 5 skipped, 26 of description, 24 skipped, 32 of text, 33
// skipped and then the source's rpn. The other 80 bytes are not examined.
constexpr size_t kListRecord = 209;

class EmdIpRfps : public ProcessTest {
 protected:
  // The members below are initialised before this body runs, so emdd and its client are created
  // before BIP_PROCESS_ID is registered and started here. The link server then gets its shelf
  // position from the test, which plays SCM_PROCESS_ID.
  EmdIpRfps() {
    RegisterServerProcesses({BIP_PROCESS_ID, DIST_PROCESS_ID});
    Start();
    auto position = NewSignal<LinkPosition>();
    position->shelf = kMasterShelf;
    Script(SCM_PROCESS_ID).Send(std::move(position), BIP_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
  }
  // The body of a destructor runs before the members are destroyed, so BIP_PROCESS_ID is told to
  // terminate while configd and emdd still exist.
  ~EmdIpRfps() override { Script(SCM_PROCESS_ID).Send(NewSignal(), BIP_PROCESS_ID, TERMINATE_EVENT, 0); }

  // Returns the raw confirmation, so that a test can check a refusal as well as a success. The
  // fixed values come back later: the list shows stations saved this way as "Free running", and
  // the transmit power 3 is read again from the data answer.
  Bytes Save(RfpNo rfp, std::string_view description, uint8_t rpn) {
    IpRfpSaveReq save{.rfp = rfp, .rpn = rpn, .sync_type = 1, .local_tx_power = 3};
    save.description = description;
    return client_.Ask(AdminOptionsEvent, IP_RFP_SAVE_REQ, wire::BytesOf(save));
  }

  Program configuration_{{"configd"}};
  // Members are initialised in the order of their declaration. This one is here for its wait:
  // emdd, declared next, is started after `config list` has been tried until it exits with 0.
  bool configured_ = WaitUntil([] { return RunProgram({"config", "list"}).status == 0; });
  Program service_{{"emdd"}};
  EmdConnection client_;
};

TEST_F(EmdIpRfps, TheListShowsWhatTheLinkServerHolds) {
  // The confirmation is the station's number in little-endian order and a result byte. 512 is
  // 0x0200 and gives 00 02, 700 is 0x02bc and gives bc 02; then comes 00 for saved or 01 for
  // refused.
  EXPECT_EQ(wire::ToHex(Save(512, "Hall", 0x11)), "000200");
  EXPECT_EQ(wire::ToHex(Save(700, "Stairs", 0x22)), "bc0200");
  EXPECT_EQ(wire::ToHex(Save(100, "Wired", 0x33)), "640001") << "a wired base station is no IP base station";

  const Bytes list = client_.Ask(AdminOptionsEvent, IP_RFP_LIST_REQ);
  // A head of 3 bytes, one byte and a 16-bit count, is followed by room for four records even
  // though only two are in use, which makes 839 bytes.
  ASSERT_EQ(list.size(), 3 + 4 * kListRecord);
  wire::Reader in{list};
  EXPECT_EQ(in.u8(), 1);
  EXPECT_EQ(in.le16(), 2);
  // Only the first element names std::tuple. The list's type is deduced from it and the second
  // element is converted to that type. The rows stand in the order in which the records must come.
  for (const auto& [rfp, rpn, description] : {std::tuple{512, 0x11, "Hall"}, {700, 0x22, "Stairs"}}) {
    wire::Reader record{in.bytes(kListRecord)};
    EXPECT_EQ(record.le16(), rfp);
    EXPECT_EQ(record.u8(), rpn);
    record.skip(4);
    EXPECT_EQ(record.u8(), kIpRfpKnown);
    record.skip(5);
    EXPECT_EQ(record.fixed_text(26), description);
    record.skip(24);
    EXPECT_EQ(record.fixed_text(32), "Free running");
    record.skip(32 + 1);
    EXPECT_EQ(record.u8(), rpn) << "free running is its own source";
  }

  const Bytes data = client_.Ask(AdminOptionsEvent, IP_RFP_DATA_REQ, wire::Writer{}.le16(700).view());
  ASSERT_EQ(data.size(), 89U);
  wire::Reader fields{data};
  // The description takes bytes 50 to 75 of this answer, and the transmit power given to Save is
  // byte 86.
  fields.skip(50);
  EXPECT_EQ(fields.fixed_text(26), "Stairs");
  EXPECT_EQ(data[86], 3) << "the local transmit power";

  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, IP_RFP_XML_STATUS_REQ)), "00");
  // The file is read without waiting, so it has to be complete by the time the status is answered.
  const std::string xml = ReadFile("/tmp/rfps.xml");
  // The file writes the rpn in decimal: 0x11 was saved and 17 is expected.
  EXPECT_NE(xml.find("<rfp number=\"512\" rpn=\"17\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("description=\"Stairs\""), std::string::npos) << xml;

  EXPECT_EQ(wire::ToHex(client_.Ask(AdminOptionsEvent, IP_RFP_DELETE_REQ, wire::Writer{}.le16(512).view())),
            "000200");
  const Bytes statistics = client_.Ask(AdminOptionsEvent, IP_RFP_STATISTICS_REQ);
  ASSERT_EQ(statistics.size(), 963U);
  // After the head byte 01 comes the count 01 00, so one station is left, and its number bc 02 is
  // 700. Station 512 must have gone with the delete just before.
  EXPECT_EQ(wire::ToHex(ByteView{statistics}.first(5)), "010100bc02");
}

TEST_F(EmdIpRfps, TheSharedSettingsAreTheKeysTheLinkServerReads) {
  // Region 4 has to arrive as "USA", sync type 2 as "lan" and power level 11 as 100 mW. The
  // address and the ptp_tos value are stored as they are.
  IpRfpConfiguration configuration{.region = 4,
                                   .allow_new_rfps = 0,
                                   .multicast = 1,
                                   .multicast_ttl = 3,
                                   .global_tx_power = 11,  // 20 dBm
                                   .default_sync_type = 2,
                                   .ptp_transport = 2};
  configuration.multicast_address = "239.1.2.3";
  configuration.ptp_tos = 46;
  EXPECT_EQ(
      wire::ToHex(client_.Ask(AdminOptionsEvent, IP_RFP_CONFIG_WRITE_REQ, wire::BytesOf(configuration))),
      "00");
  // The confirmation does not promise that configd already shows the new values, so the keys are
  // polled until all five agree.
  EXPECT_TRUE(RunUntil([] {
    return ConfigGetString("dect.frequency") == "USA" && ConfigGetString("rfp.default_sync_type") == "lan" &&
           ConfigGetString("rfp.multicast.address") == "239.1.2.3" && ConfigGetInt("rfp.ptp.tos", 0) == 46 &&
           ConfigGetInt("tx_power.rfp", 0) == 100;
  }));
  // The whole structure is compared byte for byte. This also covers the fields whose keys are not
  // looked at above, such as allow_new_rfps, multicast_ttl and ptp_transport.
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, IP_RFP_CONFIG_READ_REQ),
            wire::ToBytes(wire::BytesOf(configuration)));
}

// The key holds mW; the configuration carries the level that the reports read, the nearest to the power.
TEST_F(EmdIpRfps, TheGlobalTransmitPowerGoesAsItsLevel) {
  // The read answer is an image of the structure, so the member's offset is also its place in the
  // payload.
  constexpr size_t kPowerAt = offsetof(IpRfpConfiguration, global_tx_power);
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, IP_RFP_CONFIG_READ_REQ).at(kPowerAt), 13) << "250 mW by default";
  for (const auto& [milliwatts, level] :
       {std::pair{250, 13}, {100, 11}, {25, 8}, {10, 6}, {3, 3}, {1, 1}, {0, 0}}) {
    ASSERT_TRUE(ConfigSetInt("tx_power.rfp", milliwatts));
    // Each try sends a new read request, because the service may learn of the changed key only
    // some time after ConfigSetInt has returned.
    ASSERT_TRUE(RunUntil([&] {
      return client_.Ask(AdminOptionsEvent, IP_RFP_CONFIG_READ_REQ).at(kPowerAt) == level;
    })) << milliwatts;
  }
}

TEST_F(EmdIpRfps, DefaultFirmwareIsImportedDescribedAndDeleted) {
  ASSERT_TRUE(WriteFile("/tmp/boa/upload/firmware_rfp.bin", "image"));
  // The version file is split at the blank: "SW14A" fills the first text field of the info answer
  // and "20260101" the second, without the newline. With the leading byte that makes 1 + 64 + 64 =
  // 129 bytes.
  ASSERT_TRUE(WriteFile("/tmp/boa/upload/firmware_rfp.ver", "SW14A 20260101\n"));
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, DEFAULT_FIRMWARE_IMPORT_REQ, Bytes{0}), Bytes{0});
  const Bytes info = client_.Ask(AdminOptionsEvent, DEFAULT_FIRMWARE_INFO_REQ, Bytes{0});
  ASSERT_EQ(info.size(), 129U);
  wire::Reader in{info};
  EXPECT_EQ(in.u8(), 0);
  EXPECT_EQ(in.fixed_text(64), "SW14A");
  EXPECT_EQ(in.fixed_text(64), "20260101");
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, DEFAULT_FIRMWARE_DELETE_REQ, Bytes{0}), Bytes{0});
  // Once the firmware is deleted the leading byte of the info answer changes from 0 to 2.
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, DEFAULT_FIRMWARE_INFO_REQ, Bytes{0})[0], 2);
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, DEFAULT_FIRMWARE_IMPORT_REQ, Bytes{9}), Bytes{2})
      << "no such kind";

  // A wired generation's firmware is the RFP management's.
  Neighbour& management = Script(RFP_MANAGEMENT_PROCESS_ID, Reach::kExternal);
  // Ask waits until the client has its answer, so the management's reply must be set up as a
  // handler beforehand; a request awaited after Ask would come too late.
  management.On(RFP_MANAGEMENT_PRIMITIVE, RFP_FIRMWARE_IMPORT_req, [&](Signal signal) {
    const auto* request = signal.As<RfpFirmwareImportReq>();
    EXPECT_EQ(request->requester.device, 2);
    EXPECT_EQ(request->image_file.view(), "/tmp/boa/upload/firmware_bsg6.bin");
    Signal cfm = NewSignal(sizeof(RfpFirmwareCfm));
    // The context and the answer_to address are taken from the request, which ties the
    // confirmation to the client's pending request.
    cfm.As<RfpFirmwareCfm>()->context = request->requester.context;
    cfm.As<RfpFirmwareCfm>()->result = RfpFirmwareCfm::kUpdateRuns;
    management.Send(std::move(cfm), request->requester.answer_to, RFP_MANAGEMENT_PRIMITIVE,
                    RFP_FIRMWARE_IMPORT_cfm);
  });
  // Kind 6 leads to the file firmware_bsg6.bin, and the management's kUpdateRuns reaches the
  // client as 1, where the imports above gave 0 for done and 2 for an unknown kind.
  EXPECT_EQ(client_.Ask(AdminOptionsEvent, DEFAULT_FIRMWARE_IMPORT_REQ, Bytes{6}), Bytes{1});
}

}  // namespace
}  // namespace test
