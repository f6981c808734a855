// Plays the EMD service, with one client, towards processes that the test hosts.
//
//   EmdClient emd{Script(APP_EMD_PROCESS_ID)};
//   Start();
//   const Bytes answer = emd.Ask(STATISTICS_PROCESS_ID, EMD_TO_STATISTICS, StatisticEvent, STAT_PP_req,
//                                wire::Writer{}.le16(ppid).view());
#pragma once

#include "proto/emd/message.h"
#include "tests/support/process_test.h"

namespace test {

class EmdClient {
 public:
  // Clients of the same service differ in their port.
  explicit EmdClient(Neighbour& service, uint8_t port = 1);

  const EmdOrigin& origin() const { return origin_; }

  // `via` is the signal's subevent, one of EMD_TO_*.
  void Send(ProcessId to, SubEvent via, EmdEvent event, EmdSubEvent sub_event, ByteView payload = {}) const;

  // The payload of the oldest such message that is addressed to this client or to all.
  std::optional<Bytes> Take(EmdEvent event, EmdSubEvent sub_event);

  // Sends, and takes the answer with the next subevent. The test fails when there is none.
  Bytes Ask(ProcessId to, SubEvent via, EmdEvent event, EmdSubEvent sub_event, ByteView payload = {});

 private:
  bool IsForMe(const EmdOrigin& addressee) const;

  Neighbour& service_;
  EmdOrigin origin_;
};

}  // namespace test
