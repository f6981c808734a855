// The phonebook process: it shows a handset the entries of the uploaded phonebook, one at a time. The entries
// are the first two columns, name and number, of /data/db/phonebook.csv, read again whenever the key
// phonebook.source changes.
#include <vector>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "proto/signal/app_ss.h"
#include "proto/signal/phonebook.h"

namespace emdd {
namespace {

constexpr char kPhonebookFile[] = "/data/db/phonebook.csv";
constexpr char kSourceKey[] = "phonebook.source";
constexpr uint8_t kOpen = 0;  // the key of a first request

struct Entry {
  std::string name;
  std::string number;
};

struct Phonebook {
  std::vector<Entry> entries;
  ConfigSubscription source;
} phonebook;

std::string_view Unquoted(std::string_view field) {
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
    return field.substr(1, field.size() - 2);
  return field;
}

void Load() {
  phonebook.entries.clear();
  if (ConfigGetString(kSourceKey, "disabled") != "csv") return;
  const std::optional<std::string> text = ReadFile(kPhonebookFile);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const size_t comma = line.find_first_of(",;");
    if (line.empty() || comma == std::string_view::npos) continue;
    const std::string_view number = line.substr(comma + 1);
    phonebook.entries.push_back({std::string{Unquoted(line.substr(0, comma))},
                                 std::string{Unquoted(number.substr(0, number.find_first_of(",;")))}});
  }
}

// The dialogue's notes are the entry shown last.
uint32_t ShownEntry(const PhonebookData& context) { return wire::Reader{context}.be32(); }
void SetShownEntry(PhonebookData& context, uint32_t shown) { wire::Writer{context}.be32(shown); }

void OnRequest(const Signal& signal) {
  const auto* request = signal.As<PhonebookReq>();
  if (!request) return;
  PhonebookData context = request->context;
  uint32_t shown = request->key == kOpen ? 0 : ShownEntry(context) + 1;
  std::string text = "Phonebook is empty";
  std::string sender;
  if (!phonebook.entries.empty()) {
    shown %= phonebook.entries.size();
    text = phonebook.entries[shown].name;
    sender = phonebook.entries[shown].number;
  }
  SetShownEntry(context, shown);
  auto cfm = NewSignal<PhonebookCfm>(sender.size() + 1);
  cfm->header.Address = request->header.Address;
  cfm->context = context;
  cfm->text = text;
  wire::Writer{cfm.tail()}.text(sender);
  SendSignal(std::move(cfm), APP_SS_PROCESS_ID);
}

// A handset that draws the phonebook itself is told that there is nothing to draw.
void OnKeyRequest(const Signal& signal) {
  const auto* request = signal.As<PhonebookKeyReq>();
  if (!request) return;
  auto cfm = NewSignal<PhonebookKeyCfm>();
  cfm->header.Address = request->header.Address;
  cfm->context = request->context;
  SendSignal(std::move(cfm), APP_SS_PROCESS_ID);
}

}  // namespace

void PhonebookSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT:
      phonebook.source = ConfigSubscribe(kSourceKey, [](std::string_view, std::string_view) { Load(); });
      return Load();
    case TERMINATE_EVENT: return;
    case PHONEBOOK_PRIMITIVE:
      if (signal.sub_event() == PHONEBOOK_REQ) return OnRequest(signal);
      if (signal.sub_event() == PHONEBOOK_KEY_REQ) return OnKeyRequest(signal);
      return LogSignalError(signal, "Unexpected signal");
    case APP_SS_PRIMITIVE:
      // The messaging service tells every port of each dialogue that ends; the phonebook keeps none open.
      if (signal.sub_event() == MSF_RELEASE_ind) return;
      return LogSignalError(signal, "Unexpected signal");
    default: return LogSignalError(signal, "Unexpected signal");
  }
}

}  // namespace emdd
