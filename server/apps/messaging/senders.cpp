// The requests that other processes make of the messaging service. Each goes to it as a signal, so that the
// caller becomes the owner of the dialogue.
#include "lib/wire/writer.h"
#include "proto/signal/msf_requests.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/instance.h"

namespace {

constexpr uint8_t kFromMessaging = APP_SS_PROCESS_ID;  // the mark of a request built here

template <typename Request>
void Send(SignalOf<Request>&& request, Ppid ppid) {
  SetPpAddress(request.header(), PpidToPmid(ppid));
  SendSignal(std::move(request), APP_SS_PROCESS_ID);
}

}  // namespace

void SendMsfSetupReq(Ppid ppid, const Octets<8>& setup, std::string_view text,
                     std::optional<std::string_view> sender, std::optional<Octets<7>> alert_options) {
  auto request = NewSignal<MsfSetupReq>();
  request->setup = setup;
  request->text = text;
  request->sender = sender.value_or("");
  if (alert_options) request->alert_options = *alert_options;
  Send(std::move(request), ppid);
}

void SendMsfStandbyTxtReq(Ppid ppid, std::string_view text) {
  Send(NewSignal<MsfStandbyTxtReq>(wire::Writer{}.text(text).view()), ppid);
}

void SendMsfConnectRes(Ppid ppid) {
  auto request = NewSignal<MsfConnectRes>();
  request->party.process = kFromMessaging;
  Send(std::move(request), ppid);
}

void SendMsfDispReq(Ppid ppid, uint8_t option, std::string_view text, std::string_view second_text) {
  auto request = NewSignal<MsfDispReq>();
  request->party.process = kFromMessaging;
  request->option = option;
  request->text = text;
  request->second_text = second_text;
  Send(std::move(request), ppid);
}

void SendMsfAsciiStrReq(Ppid ppid, const Octets<3>& options, std::string_view prompt) {
  auto request = NewSignal<MsfAsciiStrReq>();
  request->party.process = kFromMessaging;
  request->options = options;
  request->prompt = prompt;
  Send(std::move(request), ppid);
}

void SendMsfMenuSelectSetupReq(Ppid ppid, const Octets<2>& options, std::string_view menu) {
  auto request = NewSignal<MsfMenuSelectSetupReq>();
  request->party.process = kFromMessaging;
  request->lines = options[0];
  request->width = options[1];
  request->menu = menu;
  Send(std::move(request), ppid);
}

void SendMsfReleaseReq(Ppid ppid, uint8_t reason) {
  auto request = NewSignal<MsfReleaseReq>();
  request->party.process = kFromMessaging;
  request->reason = reason;
  Send(std::move(request), ppid);
}

void SendMsfPartialClearReq(Ppid ppid, uint16_t mask) {
  auto request = NewSignal<MsfPartialClearReq>();
  request->mask = mask;
  Send(std::move(request), ppid);
}

bool is_phone_in_ss_call(const Pmid& address) { return app_ss::FindSsInstance(address) != nullptr; }

namespace {

template <typename Indication>
void SendPresenceChange(const Pmid& address, std::string_view local_no, uint8_t value) {
  auto ind = NewSignal<Indication>();
  SetPpAddress(ind.header(), address);
  ind->party.process = value;
  ind->party.name = local_no;
  SendSignal(std::move(ind), PROTOCOL_HANDLER_PROCESS_ID);
}

}  // namespace

void SendMsfAttachInd(const Pmid& address, std::string_view local_no, uint8_t value) {
  SendPresenceChange<MsfAttachInd>(address, local_no, value);
}

void SendMsfDetachInd(const Pmid& address, std::string_view local_no, uint8_t value) {
  SendPresenceChange<MsfDetachInd>(address, local_no, value);
}
