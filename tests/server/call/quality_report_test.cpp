// What a handset reports of the radio link when its call ends goes to its statistics, counter by counter.
#include "proto/emd/statistics.h"
#include "tests/server/call/call_test.h"

namespace test {
namespace {

class QualityReport : public CallTest {
 protected:
  QualityReport()
      : CallTest(
            {APP_CC_PROCESS_ID, APP_CC_DECT2DECT_PROCESS_ID, APP_CC_SIP_PROCESS_ID, STATISTICS_PROCESS_ID}) {
    Start();
  }

  // Ends a call with a report whose sub-element has `length` octets after its length octet, and whose
  // counters count up from 1.
  void EndCallWithReport(Ppid handset, size_t length) {
    Bytes data;
    for (uint8_t counter = 1; data.size() + 1 < length; ++counter) {
      data.push_back(counter);
      if (data.size() + 1 < length) data.push_back(0);
    }
    wire::Writer sub_element;
    sub_element.u8(ESCAPE_FOR_EXTENSION).u8(length).u8(0xDC).bytes(data);
    wire::Writer elements;
    elements.u8(IWU_TO_IWU).u8(sub_element.size() + kNgEnvelopeHead.size());
    elements.bytes(kNgEnvelopeHead).bytes(sub_element.view());
    FromHandset(handset, CC_SETUP_prim);
    FromHandset(handset, CC_RELEASE_COM_prim, elements.view());
  }

  std::vector<uint32_t> Reported(Ppid handset) {
    const Bytes answer = emd.Ask(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, STAT_FROM_PP_req,
                                 wire::Writer{}.le16(handset).view());
    wire::Reader in{answer};
    in.skip(2 + 25 + 25);  // the handset, its number and its user's name
    std::vector<uint32_t> counters;
    while (in.remaining() >= 4) counters.push_back(in.le32());
    return counters;
  }

  static std::vector<uint32_t> CountingUpTo(uint32_t last) {
    std::vector<uint32_t> counters(28, 0);
    for (uint32_t i = 0; i < last; ++i) counters[i] = i + 1;
    return counters;
  }

  const Ppid dora = AddUser({.local_no = "103", .line_type = kLineDect});
};

TEST_F(QualityReport, OnlyCountersThatTheReportHoldsWhollyAreTaken) {
  struct Case {
    Ppid handset;
    size_t length;
    uint32_t counters;
  };
  // 16 counters from 32 octets on, 22 from 41, 24 from 47 and 28 from 55; a counter cut short is 0.
  for (const Case& each :
       {Case{anna, 31, 0}, Case{bert, 32, 15}, Case{cleo, 40, 16}, Case{sam, 41, 20}, Case{dora, 56, 27}}) {
    EndCallWithReport(each.handset, each.length);
    EXPECT_EQ(Reported(each.handset), CountingUpTo(each.counters)) << each.length;
  }
  EXPECT_TRUE(NoCallIsLeft());
}

}  // namespace
}  // namespace test
