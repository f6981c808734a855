// Between the handset and the phonebook process: the keys go there, and what to show comes back.
#include "server/apps/messaging/phonebook.h"

#include "lib/qsf/config.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/signal/phonebook.h"
#include "server/apps/messaging/handset/elements.h"

namespace app_ss {
namespace {

// Sends a handset's phonebook keys to the phonebook process and shows the handset what comes back.
// The context links the steps: a confirmation stores it in the instance, and the next request
// returns it. Incoming signals are checked by their sub event before an instance is found or
// created, and then go to the handler for their kind.
constexpr size_t kMaxPhonebookText = 179;
constexpr size_t kMaxPhonebookSender = 63;
constexpr size_t kElementHead = 8;  // 0x7F, length, code, five octets

void OnPhonebookCfm(const Signal& signal, SsInstance& instance) {
  const auto* cfm = signal.As<PhonebookCfm>();
  if (!cfm) return;
  instance.phonebook_data = cfm->context;
  instance.display_option = cfm->display_option;
  // The phonebook's texts reach the handset with their NULs.
  instance.text = std::string{cfm->text.view().substr(0, kMaxPhonebookText)} + '\0';
  wire::Reader in{signal.Tail<PhonebookCfm>()};
  // Cut at 63 characters before the NUL is added, so it holds 64 at most.
  instance.sender = std::string{in.text().substr(0, kMaxPhonebookSender)} + '\0';
  // Shows what the instance holds, so the option, text and sender are set first.
  SendMsfDispFacility(instance);
}

void OnPhonebookKeyCfm(const Signal& signal, SsInstance& instance) {
  const auto* cfm = signal.As<PhonebookKeyCfm>();
  if (!cfm) return;
  instance.phonebook_data = cfm->context;
  wire::Reader in{signal.Tail<PhonebookKeyCfm>()};
  const ByteView data = in.bytes(cfm->count);
  // The count is only what the signal claims. If fewer octets follow, the handset is shown
  // nothing, though the new context is already kept.
  if (!in.ok()) return LogSignalError(signal, "Phonebook data of %u octets is cut short", cfm->count);
  wire::Writer element;
  // The head and the data are joined again in the order in which SendPhonebookKeyReq splits them.
  element.bytes(cfm->head).bytes(data);
  SendMsfElement(instance.pmid, MsfElement::kPhonebookData, element.view());
}

}  // namespace

void SsHandlePhonebookSignal(const Signal& signal) {
  // Comes before the lookup, which could otherwise create an instance for a signal that has no
  // handler.
  if (signal.sub_event() != PHONEBOOK_CFM && signal.sub_event() != PHONEBOOK_KEY_CFM) {
    LogSignalError(signal, "Unexpected SsHandleSsSignal subevent: %x", signal.sub_event());
    return;
  }
  SsInstance* instance = FindOrCreateSsInstance(signal, {});
  if (!instance) return;
  if (signal.sub_event() == PHONEBOOK_CFM) return OnPhonebookCfm(signal, *instance);
  OnPhonebookKeyCfm(signal, *instance);
}

bool PhonebookEnabled() {
  bool found = false;
  const std::string source = ConfigGetString("phonebook.source", "disabled", &found);
  // A setting that is absent counts as disabled.
  return found && source != "disabled";
}

void SendPhonebookReq(const SsInstance& instance, uint8_t key) {
  auto request = NewSignal<PhonebookReq>();
  SetPpAddress(request.header(), instance.pmid);
  request->context = instance.phonebook_data;
  request->key = key;
  request->function = instance.function[0];
  SendSignal(std::move(request), PHONEBOOK_PROCESS_ID);
}

void SendPhonebookKeyReq(const SsInstance& instance, ByteView element, bool first_request) {
  Bytes data;
  Octets<5> head{};
  // A short or missing element is no error: the request still goes out, with a head of zeros and a
  // count of 0.
  if (element.size() >= kElementHead) {
    std::copy_n(element.begin() + 3, head.size(), head.begin());
    // The length counts the code and the five head octets, hence six: a length of 10 leaves four
    // octets of data. The copy below is limited once more by what the element really holds.
    const size_t n = std::min<size_t>(element[1] >= 6 ? element[1] - 6 : 0, PhonebookKeyReq::kMaxCount);
    const ByteView rest = element.subspan(kElementHead);
    data.assign(rest.begin(), rest.begin() + std::min(n, rest.size()));
  }
  auto request = NewSignal<PhonebookKeyReq>(data);
  SetPpAddress(request.header(), instance.pmid);
  request->context = instance.phonebook_data;
  request->function = instance.function;
  request->first_request = first_request;
  request->enabled = PhonebookEnabled();
  request->head = head;
  // Taken from the octets copied, not from the element's length, so the count matches the data
  // sent.
  request->count = static_cast<uint8_t>(data.size());
  SendSignal(std::move(request), PHONEBOOK_PROCESS_ID);
}

}  // namespace app_ss
