/*
 * Drives the RFP management process through its signal handler and checks the hex of its replies.
 * Scripted neighbours feed it layer-two samples and reports of heard base stations, and an EMD
 * client then asks for the histogram or RSSI table built from them. A test therefore sends its
 * input first and queries afterwards. The RSSI tests also mark their RFP as up in the shared line
 * table beforehand.
 */
#include "server/rfp/wired/management.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/rfp.h"
#include "server/rfp/wired.h"
#include "tests/support/emd_client.h"

namespace test {
namespace {

class RfpManagement : public ProcessTest {
 protected:
  // The member initialisers have already run here, so both Script calls come before Host and
  // Start.
  RfpManagement() {
    Host(RFP_MANAGEMENT_PROCESS_ID, RfpManagementSignalHandler, Reach::kExternal);
    Start();
  }

  // Shelves count from 1 with 64 ports each, so shelf 2, port 5 is RFP (2 - 1) * 64 + 5 = 69.
  void Samples(uint8_t shelf, std::initializer_list<std::pair<RfpNo, uint8_t>> samples) {
    auto ind = NewSignal<BifL2StatisticsInd>();
    ind->shelf = shelf;
    ind->samples.fill(0xFF);  // not counted
    for (const auto& [port, sample] : samples) ind->samples[port] = sample;
    rfp_process_.Send(std::move(ind), RFP_MANAGEMENT_PROCESS_ID, RFP_MANAGE_PRIMITIVE, RFP_L2_STATISTICS_ind);
  }

  std::string Histogram(RfpNo rfp) {
    return wire::ToHex(emd_.Ask(RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT, RfpManagementEvent,
                                RfpL2StatisticsReq, wire::Writer{}.le16(rfp).view()));
  }

  void Heard(RfpNo rfp, const Ari& rfpi, uint8_t rssi, uint8_t invalid = 0) {
    auto ind = NewSignal<BifNeighbourInd>();
    ind->rfp = rfp;
    ind->rfpi = rfpi;
    ind->rssi = rssi;
    ind->invalid = invalid;
    Script(BIF_PROCESS_ID).Send(std::move(ind), RFP_MANAGEMENT_PROCESS_ID);
  }

  std::string RssiTable(RfpNo rfp, uint8_t table) {
    return wire::ToHex(emd_.Ask(RFP_MANAGEMENT_PROCESS_ID, EMD_TO_RFP_MANAGEMENT, RfpManagementEvent,
                                RfpRssiTableReadReq, wire::Writer{}.le16(rfp).u8(table).view()));
  }

  static void UpAs(RfpNo rfp, std::string_view model) {
    // Wipes the shared entry first, so no field set earlier carries over into this test.
    GetLineRfpTable()[rfp] = {};
    GetLineRfpTable()[rfp].state = kRfpUp;
    GetLineRfpTable()[rfp].model_name = model;
  }

  Neighbour& rfp_process_ = Script(RFP_MANAGE_PROCESS_ID);
  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
};

TEST_F(RfpManagement, LayerTwoSamplesAreCountedForEachPortOfTheirShelf) {
  Samples(1, {{5, 3}, {6, 199}});
  Samples(1, {{5, 3}, {7, 200}});
  Samples(2, {{5, 0}});  // RFP 69
  Samples(9, {{5, 1}});  // no such shelf
  // The RFP number comes first, low byte first, then five bytes per value: the value and a 32-bit
  // count. Value 3 seen twice gives 03 02000000.
  EXPECT_EQ(Histogram(5),
            "0500"
            "0302000000");
  EXPECT_EQ(Histogram(6),
            "0600"
            "c701000000");
  // 199 is the highest sample counted; 200 leaves just the RFP number.
  EXPECT_EQ(Histogram(7), "0700");
  EXPECT_EQ(Histogram(69),
            "4500"
            "0001000000");
  EXPECT_EQ(Histogram(600), "5802");

  ClearRfpL2Statistics();
  EXPECT_EQ(Histogram(5), "0500");
}

TEST_F(RfpManagement, AnAnswerHoldsAtMostFortyEightValues) {
  for (uint8_t value = 0; value < 60; ++value) Samples(1, {{1, value}});
  EXPECT_EQ(Histogram(1).size(), 2 * (2 + 5 * 48U));
}

TEST_F(RfpManagement, HeardFixedPartsAreAveragedAndAnsweredByTheirIdentity) {
  UpAs(40, "BSG5-Q");
  Heard(40, {0x10, 0x12, 0x34, 0x56, 0x07}, 40);
  // The old value weighs three parts in four: (3 * 40 + 20) / 4 = 35.
  Heard(40, {0x10, 0x12, 0x34, 0x56, 0x07}, 20);     // averages to 35
  Heard(40, {0x30, 0x12, 0x34, 0x56, 0x07}, 60);     // class C is not shown
  Heard(40, {0x00, 0x12, 0x34, 0x56, 0x0B}, 49, 1);  // an invalid report
  Heard(40, {0x00, 0x12, 0x34, 0x56, 0x0B}, 49);
  // After RFP, status and table number come nine-byte entries, highest identity first. The last
  // byte fits 2 * rssi + 12, so 35 gives 82 (52) and 49 gives 110 (6e).
  EXPECT_EQ(RssiTable(40, 1),
            "2800"
            "00"
            "01"
            "000123015604000752"
            "00002301c18a00036e");
  EXPECT_EQ(RssiTable(40, 0),
            "2800"
            "00"
            "00");
  EXPECT_TRUE(Logged("rfp_rssi_table format not valid"));

  UpAs(41, "BSG4-QA");
  EXPECT_EQ(RssiTable(41, 0),
            "2900"
            "01"
            "00");
  EXPECT_TRUE(Logged("RFP 41 - you need a newer generation of base stations"));
  EXPECT_EQ(RssiTable(42, 1),
            "2a00"
            "01"
            "01");  // down
}

TEST_F(RfpManagement, AFullTableMakesRoomAtItsWeakestEntry) {
  UpAs(3, "BSG6-Q");
  // Fills the table with 100 identities at strengths 100 to 199; their level byte stops at 6e.
  for (uint8_t i = 0; i < 100; ++i) Heard(3, {0x10, 0x00, 0x00, i, 0x01}, static_cast<uint8_t>(100 + i));
  Heard(3, {0x10, 0x00, 0x01, 0x00, 0x01}, 1);  // the weakest now, in place of the one at 100
  Heard(3, {0x10, 0x00, 0x02, 0x00, 0x01}, 2);  // and in place of that one
  const std::string table = RssiTable(3, 1);
  EXPECT_EQ(table.size(), 2 * (4 + 9 * 100U));
  EXPECT_EQ(table.substr(8, 18), "000100000002000110");  // the highest identity is the newest
  EXPECT_EQ(table.find("00010000000100010e"), std::string::npos);
  EXPECT_EQ(table.find("00010000000000016e"), std::string::npos) << "100 was the weakest";
  EXPECT_NE(table.find("00010000010000016e"), std::string::npos);
  for (int walk = 0; walk < 2017; ++walk) wired::AgeRssiTables(3);
  // Ageing has removed the entries, yet the status stays 00 because the RFP is still up.
  EXPECT_EQ(RssiTable(3, 1),
            "0300"
            "00"
            "01");
}

}  // namespace
}  // namespace test
