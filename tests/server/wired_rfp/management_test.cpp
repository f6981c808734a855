#include "server/rfp/wired/management.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/rfp.h"
#include "tests/support/emd_client.h"

namespace test {
namespace {

class RfpManagement : public ProcessTest {
 protected:
  RfpManagement() {
    Host(RFP_MANAGEMENT_PROCESS_ID, RfpManagementSignalHandler, Reach::kExternal);
    Start();
  }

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

  Neighbour& rfp_process_ = Script(RFP_MANAGE_PROCESS_ID);
  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
};

TEST_F(RfpManagement, LayerTwoSamplesAreCountedForEachPortOfTheirShelf) {
  Samples(1, {{5, 3}, {6, 199}});
  Samples(1, {{5, 3}, {7, 200}});
  Samples(2, {{5, 0}});  // RFP 69
  Samples(9, {{5, 1}});  // no such shelf
  EXPECT_EQ(Histogram(5),
            "0500"
            "0302000000");
  EXPECT_EQ(Histogram(6),
            "0600"
            "c701000000");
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

}  // namespace
}  // namespace test
