// The message log: what the service carried to and from handsets, kept for the web's log page. A client opens
// its reading with a number to look for, then takes page after page.
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/signal/identities.h"

namespace emdd {
namespace {

constexpr size_t kLongestLog = 1000;
constexpr size_t kLongestText = 255;
constexpr size_t kMostReaders = 64;
constexpr size_t kEntryHead = 15;  // number, type, time, length
constexpr uint8_t kLogCard = 0;
constexpr uint8_t kLastCard = kSlotsPerShelf;

struct Entry {
  uint32_t number;
  uint8_t type;
  uint64_t milliseconds;
  std::string text;
  std::vector<std::string> texts;  // to look for a number in
};

// A reader's place: the number of the next entry to show, and what it looks for.
struct Reading {
  uint32_t next;
  std::string number;
};

using ReaderKey = std::array<uint8_t, 5>;

struct Log {
  std::deque<Entry> entries;
  uint32_t next_number = 1;
  std::map<ReaderKey, Reading> readings;
} message_log;

ReaderKey KeyOf(const EmdOrigin& origin) {
  return {origin.process, origin.shelf, origin.card_type, origin.card, origin.port};
}

// The texts of a message are its runs of characters that end with a NUL.
std::vector<std::string> TextsOf(ByteView payload) {
  std::vector<std::string> texts;
  std::string text;
  for (const uint8_t byte : payload) {
    if (byte == 0 && !text.empty()) texts.push_back(std::exchange(text, {}));
    if (byte >= ' ' && byte != 0x7F) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.clear();
    }
  }
  return texts;
}

MessageLogStatus StatusOf(wire::Reader& in) {
  const uint8_t shelf = in.u8();
  const uint8_t card = in.u8();
  if (shelf < 1 || shelf > kMaxShelves || card > kLastCard) return MessageLogStatus::kInvalidDevice;
  return shelf == OwnShelf() && card == kLogCard ? MessageLogStatus::kOk : MessageLogStatus::kNoDevice;
}

bool Shows(const Entry& entry, const Reading& reading) {
  return entry.number >= reading.next &&
         (reading.number.empty() || std::ranges::find(entry.texts, reading.number) != entry.texts.end());
}

void Open(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const MessageLogStatus status = StatusOf(in);
  const std::string number{in.fixed_text(kMessageLogFilterSize)};
  if (!in.ok()) return LogMalformedEmd(request);
  uint32_t count = 0;
  if (status == MessageLogStatus::kOk) {
    if (message_log.readings.size() == kMostReaders) message_log.readings.erase(message_log.readings.begin());
    const Reading& reading = message_log.readings[KeyOf(request.origin)] = {0, number};
    count =
        std::ranges::count_if(message_log.entries, [&](const Entry& entry) { return Shows(entry, reading); });
  }
  Answer(request, MESSAGE_LOG_OPEN_CFM, wire::Writer{}.u8(static_cast<uint8_t>(status)).le32(count).view());
}

void Page(const EmdMessage& request) {
  wire::Reader in{request.payload};
  StatusOf(in);
  if (!in.ok()) return LogMalformedEmd(request);
  wire::Writer page;
  page.u8(1).u8(0);
  const auto found = message_log.readings.find(KeyOf(request.origin));
  if (found == message_log.readings.end()) return Answer(request, MESSAGE_LOG_PAGE_CFM, page.view());
  Reading& reading = found->second;
  uint8_t shown = 0;
  bool last = true;
  for (const Entry& entry : message_log.entries) {
    if (!Shows(entry, reading)) continue;
    if (page.size() + kEntryHead + entry.text.size() > kMaxEmdPayload || shown == UINT8_MAX) {
      last = false;
      break;
    }
    page.le32(entry.number).u8(entry.type).le32(entry.milliseconds >> 32).le32(entry.milliseconds);
    page.le16(entry.text.size()).chars(entry.text);
    reading.next = entry.number + 1;
    ++shown;
  }
  page.at(0).u8(last).u8(shown);
  if (last) message_log.readings.erase(found);
  Answer(request, MESSAGE_LOG_PAGE_CFM, page.view());
}

void Clear(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const MessageLogStatus status = StatusOf(in);
  if (!in.ok()) return LogMalformedEmd(request);
  if (status == MessageLogStatus::kOk) message_log.entries.clear();
  Answer(request, MESSAGE_LOG_CLEAR_CFM, wire::Writer{}.u8(static_cast<uint8_t>(status)).view());
}

}  // namespace

void NoteMessage(const EmdMessage& message) {
  std::vector<std::string> texts = TextsOf(message.payload);
  std::string text;
  for (const std::string& each : texts) text += (text.empty() ? "" : " ") + each;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  message_log.entries.push_back({.number = message_log.next_number++,
                                 .type = message.sub_event,
                                 .milliseconds = static_cast<uint64_t>(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
                                 .text = text.substr(0, kLongestText),
                                 .texts = std::move(texts)});
  if (message_log.entries.size() > kLongestLog) message_log.entries.pop_front();
}

bool ServeMessageLogRequest(const EmdMessage& request) {
  if (request.event != AdminOptionsEvent) return false;
  switch (request.sub_event) {
    case MESSAGE_LOG_OPEN_REQ: Open(request); return true;
    case MESSAGE_LOG_PAGE_REQ: Page(request); return true;
    case MESSAGE_LOG_CLEAR_REQ: Clear(request); return true;
    default: return false;
  }
}

}  // namespace emdd
