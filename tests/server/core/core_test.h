// The fixture of the core's tests: trace and statistics between an EMD client and scripted neighbours.
#pragma once

#include <gmock/gmock.h>

#include "server/core/process_table.h"
#include "tests/support/emd_client.h"

namespace test {

class CoreTest : public ProcessTest {
 protected:
  CoreTest() {
    RegisterServerProcesses({TRACE_PROCESS_ID, STATISTICS_PROCESS_ID});
    Start();
  }

  EmdClient emd_{Script(APP_EMD_PROCESS_ID)};
  Neighbour& scm_ = Script(SCM_PROCESS_ID);
  Neighbour& mr_manager_ = Script(MR_MANAGE_PROCESS_ID);
  Neighbour& tsi_ = Script(QAP_IF_TSI_PROCESS_ID);
  Neighbour& tap_ = Script(QIF_TAP_PROCESS_ID);
};

inline Bytes Hex(std::string_view text) { return wire::FromHex(text).value(); }

inline Bytes Le16(uint16_t value) { return wire::Writer{}.le16(value).ToBytes(); }

// The little-endian words of a payload, from a byte offset on.
inline std::vector<uint32_t> Words(ByteView payload, size_t offset, size_t count) {
  wire::Reader in{payload};
  in.skip(offset);
  std::vector<uint32_t> words;
  while (words.size() < count) words.push_back(in.le32());
  EXPECT_TRUE(in.ok());
  return words;
}

}  // namespace test
