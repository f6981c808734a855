// Answers a list request with as many pages as its rows need.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/sip.h"

namespace sip {

template <typename Page>
class ListReport {
 public:
  explicit ListReport(const SipListReq& request) : request_(request) {}

  void Add(const typename Page::Row& row) {
    page_->rows[page_->count++] = row;
    if (page_->count == Page::kCapacity) Send();
  }

  void Finish() {
    page_->last = 1;
    Send();
  }

 private:
  void Send() {
    page_->context = request_.context;
    SendSignal(std::exchange(page_, NewSignal<Page>()), request_.answer_to);
  }

  const SipListReq& request_;
  SignalOf<Page> page_ = NewSignal<Page>();
};

}  // namespace sip
