// The requests of management, from any process.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

template <typename Layout>
SignalOf<Layout> NewAnswer(const IpRfpRequester& requester, size_t tail_length = 0) {
  auto answer = NewSignal<Layout>(tail_length);
  answer->requester.context = requester.context;
  return answer;
}

inline void SendAnswer(Signal&& answer, const IpRfpRequester& requester, SubEvent sub_event) {
  SendSignal(std::move(answer), requester.answer_to, RFP_MANAGE_PRIMITIVE, sub_event);
}

// An IpRfpResultCfm, and an IpRfpRecordCfm.
void SendResult(const IpRfpRequester& requester, SubEvent sub_event, uint32_t result);
void SendRecordResult(const IpRfpRequester& requester, SubEvent sub_event, RfpNo rfp, bool succeeded);

// requests.cpp
void OnClearSyncCountersReq(const Signal& signal);
void OnClearConnectionsReq(const Signal& signal);
void OnRestartReq(const Signal& signal);
void OnHandoversReq(const Signal& signal);
void OnCountReq(const Signal& signal);

// record_requests.cpp
void IpRfpWriteRecords(const Signal& signal);
void OnDeleteReq(const Signal& signal);
void OnMarkAllReq(const Signal& signal);
void OnSweepReq(const Signal& signal);
void OnSyncLoopReq(const Signal& signal);

// inquiries.cpp
void OnInfoAllReq(const Signal& signal);
void OnNeighboursReq(const Signal& signal);
void OnListNeighboursReply(IpRfpRecord& record, ByteView body);
void OnStatCfm(IpRfpRecord& record, ByteView body);
void RfpInfoRequestComplete(uint32_t id);
void OnRequestTimeout(uint32_t id);
void DropPendingRequests();

}  // namespace ip_rfp
