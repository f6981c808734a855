// The pages on their way to the server: a message queue worked through a few page channels, so that no two
// pages for one number are under way at once, and a broadcast queue sent one element at a time.
#include <algorithm>
#include <list>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr size_t   kNumberLimit          = 24;
constexpr size_t   kPageTextLimit        = 72;
constexpr size_t   kBroadcastTextLimit   = 19;
constexpr size_t   kChannelLimit         = 12;
constexpr size_t   kRemovedPerPass       = 19;
constexpr size_t   kMovedPerCall         = 5;
constexpr size_t   kCompletedPerCall     = 25;
constexpr size_t   kQueueForSameNumber   = 10;
constexpr uint8_t  kPageTicks            = 2;
constexpr uint8_t  kBroadcastTicks       = 1;
constexpr int      kBroadcastGroupLimit  = 256;
constexpr size_t   kTimeoutTextLimit     = 259;
constexpr uint8_t  kCodeCount            = 240;
constexpr uint8_t  kToAll                = 0;
constexpr uint8_t  kToGroup              = 2;
// clang-format on

enum class PageState : uint8_t { kBuilding = 0, kReady = 1, kSent = 2, kCompleted = 4 };

struct TapQueueElement {
  uint8_t ticks = 0;
  PageState state = PageState::kBuilding;
  std::string localno;
  std::string text;
};

using Queue = std::list<TapQueueElement>;

struct PageChannel {
  std::string localno;
  Queue::iterator page;
  bool used = false;
};

struct Queues {
  Queue messages;
  Queue broadcasts;
  std::array<PageChannel, kChannelLimit> channels;
  uint8_t channel_count = 0;
  uint16_t sms_id = 1;
} queues;

std::span<PageChannel> Channels() { return std::span{queues.channels}.first(queues.channel_count); }

void FreeChannel(PageChannel& channel) { channel = PageChannel{}; }

// A new page at the tail of the message queue, being built.
Queue::iterator EnqueueTapPage(size_t text_length) {
  TapQueueElement& page = queues.messages.emplace_back();
  page.text.reserve(text_length);
  return std::prev(queues.messages.end());
}

// Gives the element that followed it.
Queue::iterator RemoveMessageQueueElement(Queue::iterator page) {
  if (Recording()) {
    if (page == queues.messages.begin()) TapTrace(5, "%s first element \n", "RemoveMessageQueueElement");
    if (queues.messages.size() == 1) TapTrace(5, "%s one element \n", "RemoveMessageQueueElement");
    TapTrace(5, "%s: going to delete %p \n", "RemoveMessageQueueElement", static_cast<void*>(&*page));
  }
  const Queue::iterator next = queues.messages.erase(page);
  if (queues.messages.empty()) TapTrace(3, "%s: TAP message queue is empty \n", "RemoveMessageQueueElement");
  return next;
}

// The call-back number of a page, with its prefix; the text may lose the number.
std::string CallBackOf(std::string& text) {
  std::string number;
  if (ExtractCallBackNo(text, number) != 0) return {};
  return (Config().cbn_prefix + number).substr(0, kNumberLimit);
}

void Record(const std::string& text) {
  TapLogAdd(LogKind::kTransmitted, LogSide::kServer, text);
  TapTrace(3, "%s", text.c_str());
}

void AppendSmsParameters(wire::Writer& out) {
  const TapConfig& c = Config();
  out.le16(queues.sms_id);
  out.u8(c.sms_action).u8(c.sms_response_enabler).u8(c.sms_led_ctrl).u8(c.sms_icon).u8(c.sms_pri_colour);
  out.u8(c.sms_setup_spec1).u8(c.sms_alert_tone).u8(c.sms_alert_pattern).u8(c.sms_alert_volume);
  out.u8(c.sms_alert_timeout).u8(c.sms_display_timeout);
}

// Whether the server link took the request, or there is none to send and the page ends by its time-out.
// The page is changed, its text cut and its call-back number taken out, only once it has gone: until the
// link is back it waits as it came.
bool SendTapPage(TapQueueElement& page) {
  const TapConfig& c = Config();
  std::string text = page.text;
  const std::string cbn = CallBackOf(text);
  if (text.size() > kPageTextLimit) text.resize(kPageTextLimit);
  const std::string number = page.localno.substr(0, kNumberLimit);
  wire::Writer out;
  bool sent = false;
  if (c.sms_msf == 0) {
    out.u8(1).text(number).u8(0).u8(1);
    AppendSmsParameters(out);
    out.text(text).text(cbn);
    Record(Format(
        "Send SMSSetupReq DN:'%s', MsgId:%d, Text:'%s', CBN: '%s' (%d in Msg que, %d in broadc. que)\n",
        number.c_str(), queues.sms_id, text.c_str(), cbn.c_str(), static_cast<int>(queues.messages.size()),
        static_cast<int>(queues.broadcasts.size())));
    sent = SendTapEmd(MsfEvent, MSF_SMS_SETUP_req, out.view());
    if (sent) ++queues.sms_id;
  } else if (c.sms_msf == 1) {
    out.u8(6).u8(1).u8(c.sms_setup_spec1 & 4 ? 10 : 8).u8(c.sms_setup_spec1 & 8 ? 1 : 0);
    out.u8(c.sms_alert_pattern).u8(c.sms_alert_tone).u8(c.sms_alert_timeout).u8(c.sms_display_timeout);
    out.text(number).text(text).text(cbn).u8(0);
    Record(Format("Send MSFSetupReq DN:'%s', Text:'%s', CBN:'%s' (%d in msg que, %d in broadc.que)\n",
                  number.c_str(), text.c_str(), cbn.c_str(), static_cast<int>(queues.messages.size()),
                  static_cast<int>(queues.broadcasts.size())));
    sent = SendTapEmd(MsfEvent, MSF_SETUP_req, out.view());
  } else {
    return true;  // nothing goes; the page ends by its time-out
  }
  if (!sent) return false;
  page.text = std::move(text);
  ++Stats().pages_sent;
  return true;
}

// As SendTapPage.
bool SendTapBroadcast(TapQueueElement& page) {
  const TapConfig& c = Config();
  const auto group = static_cast<int>(LeadingNumber(page.localno));
  const std::string group_text = std::to_string(group);
  std::string text = page.text;
  wire::Writer out;
  bool sent = false;
  if (group == 0) {
    out.u8(kToAll).text("");
  } else {
    out.u8(kToGroup).text(group_text);
  }
  if (c.sms_msf == 0) {
    const std::string cbn = CallBackOf(text);
    if (text.size() > kPageTextLimit) text.resize(kPageTextLimit);
    out.u8(0).u8(3);
    AppendSmsParameters(out);
    out.text(text).text(cbn);
    Record(group == 0 ? Format("Send SMSSetupReq broadcast to all MsgId:%d, Text:'%s', CBN: '%s'\n",
                               queues.sms_id, text.c_str(), cbn.c_str())
                      : Format("Send SMSSetupReq broadcast to Grp:'%s', MsgId:%d, Text:'%s', CBN: '%s'\n",
                               group_text.c_str(), queues.sms_id, text.c_str(), cbn.c_str()));
    sent = SendTapEmd(MsfEvent, MSF_SMS_SETUP_req, out.view());
    if (sent) ++queues.sms_id;
  } else {
    const std::string cut = text.substr(0, kBroadcastTextLimit);
    out.u8(0).u8(3).u8(0x80 | (c.sms_led_ctrl & 0x0F)).text(cut);
    Record(group == 0
               ? Format("Send MSFClmsFixedReq to all, text:'%s'\n", cut.c_str())
               : Format("Send MSFClmsFixedReq to Grp:'%s', Text:'%s'\n", group_text.c_str(), cut.c_str()));
    sent = SendTapEmd(MsfEvent, MSF_CLMSFIXED_req, out.view());
  }
  if (!sent) return false;
  page.text = std::move(text);
  ++Stats().broadcasts_sent;
  return true;
}

bool InProgress(const std::string& localno) {
  return std::ranges::any_of(Channels(),
                             [&](const PageChannel& c) { return c.used && c.localno == localno; });
}

void Complete(TapQueueElement& page) { page.state = PageState::kCompleted; }

void SendBroadcastHead() {
  Queue& broadcasts = queues.broadcasts;
  if (broadcasts.empty()) {
    if (Recording()) TapTrace(5, "%s FirstClmsInQue is NULL \n", "check_queue_and_send");
    return;
  }
  if (broadcasts.front().state == PageState::kCompleted) {
    broadcasts.pop_front();
    if (Recording())
      TapTrace(5, "%s: %d messages in broadcast in queue; FirstClmsInQue %p\n", "check_queue_and_send",
               static_cast<int>(broadcasts.size()),
               static_cast<void*>(broadcasts.empty() ? nullptr : &broadcasts.front()));
  }
  if (!broadcasts.empty() && broadcasts.front().state == PageState::kReady &&
      SendTapBroadcast(broadcasts.front()))
    broadcasts.front().state = PageState::kSent;
}

void ReleaseCompletedChannels() {
  int number = 0;
  for (PageChannel& channel : Channels()) {
    ++number;
    if (!channel.used) {
      if (Recording())
        TapTrace(5, "%s number %d out %d is empty\n", "check_queue_and_send", number, queues.channel_count);
    } else if (channel.page->state == PageState::kCompleted) {
      if (Recording())
        TapTrace(5, "%s number %d out %d (%p) completed and will be removed (DN:%s)\n",
                 "check_queue_and_send", number, queues.channel_count, static_cast<void*>(&*channel.page),
                 channel.localno.c_str());
      RemoveMessageQueueElement(channel.page);
      FreeChannel(channel);
    } else if (Recording()) {
      TapTrace(5, "%s number %d out %d (%p) is not completed (DN:%s)\n", "check_queue_and_send", number,
               queues.channel_count, static_cast<void*>(&*channel.page), channel.localno.c_str());
    }
  }
}

void ClearChannelsIfEmpty() {
  if (queues.messages.empty())
    for (PageChannel& channel : queues.channels) FreeChannel(channel);
}

}  // namespace

void check_queue_and_send() {
  if (Recording()) TapTrace(5, "%s called \n", "check_queue_and_send");
  SendBroadcastHead();
  if (queues.messages.empty()) {
    if (Recording()) TapTrace(5, "%s start pointer is NULL \n", "check_queue_and_send");
    return ClearChannelsIfEmpty();
  }
  ReleaseCompletedChannels();
  if (queues.messages.empty()) return ClearChannelsIfEmpty();
  if (queues.channel_count == 0) {
    if (Recording()) TapTrace(5, "%s no empty channel found\n", "check_queue_and_send");
    return;
  }
  for (PageChannel& channel : Channels()) {
    if (!channel.used || channel.page->state != PageState::kReady) continue;
    if (Recording())
      TapTrace(3, "%s message re send %d (%p)\n", "check_queue_and_send", 0,
               static_cast<void*>(&*channel.page));
    if (SendTapPage(*channel.page)) channel.page->state = PageState::kSent;
    return;
  }
  const auto free = std::ranges::find_if(Channels(), [](const PageChannel& c) { return !c.used; });
  if (free == Channels().end()) {
    if (Recording()) TapTrace(5, "%s no empty channel found\n", "check_queue_and_send");
    return;
  }
  if (Recording())
    TapTrace(5, "%s empty channel found (%d) \n", "check_queue_and_send",
             static_cast<int>(free - Channels().begin()) + 1);
  size_t removed = 0;
  for (auto page = queues.messages.begin(); page != queues.messages.end();) {
    if (InProgress(page->localno)) {
      ++page;
      continue;
    }
    if (page->state == PageState::kCompleted) {
      // A page that no channel holds is done with; beyond the pass's share it waits for the next pass.
      if (removed++ < kRemovedPerPass) {
        page = RemoveMessageQueueElement(page);
      } else {
        ++page;
      }
      continue;
    }
    if (Recording())
      TapTrace(3, "%s found message to send (%d of %d), %p\n", "check_queue_and_send",
               static_cast<int>(std::distance(queues.messages.begin(), page)) + 1,
               static_cast<int>(queues.messages.size()), static_cast<void*>(&*page));
    // A page that the server link does not take now keeps its channel, ready, and goes again first.
    *free = PageChannel{.localno = page->localno, .page = page, .used = true};
    page->state = SendTapPage(*page) ? PageState::kSent : PageState::kReady;
    return;
  }
  if (Recording()) TapTrace(5, "%s no message found\n", "check_queue_and_send");
  ClearChannelsIfEmpty();
}

namespace {

void CheckQueforOtherMsg2SamePP2delete(const std::string& destination) {
  size_t completed = 0;
  for (TapQueueElement& page : queues.messages) {
    if (completed == kCompletedPerCall) break;
    if (page.localno != destination || page.state == PageState::kCompleted) continue;
    Complete(page);
    ++completed;
    ++Stats().completed_by_rules;
    TapTrace(5, "%s: Msg to %s marked as completed\n", "CheckQueforOtherMsg2SamePP2delete",
             destination.c_str());
  }
}

void MoveToBroadcasts(Queue::iterator page) {
  page->state = PageState::kReady;
  page->ticks = 0;
  queues.broadcasts.splice(queues.broadcasts.end(), queues.messages, page);
}

void CheckQueueforOtherBroadcast2sameGrp(const std::string& group) {
  size_t moved = 0;
  for (auto page = queues.messages.begin(); page != queues.messages.end() && moved < kMovedPerCall;) {
    if (page->localno != group) {
      ++page;
      continue;
    }
    if (page->state == PageState::kSent) break;
    const auto next = std::next(page);
    MoveToBroadcasts(page);
    ++moved;
    ++Stats().completed_by_rules;
    page = next;
  }
  if (moved > 0 && Recording())
    TapTrace(5, "%s: %d message(s) moved to broadcast queue (DN/GrpNo:%s)\n",
             "CheckQueueforOtherBroadcast2sameGrp", static_cast<int>(moved), group.c_str());
}

// A number is a group only when it begins with a digit: a name that the server does not know is no
// broadcast to all.
bool IsBroadcastGroup(const std::string& destination) {
  const std::string_view number = Trim(destination, " ");
  return !number.empty() && number[0] >= '0' && number[0] <= '9' &&
         LeadingNumber(number) < kBroadcastGroupLimit;
}

void CheckForBroadCastOptions(const std::string& destination, PageChannel& channel, int index) {
  if (channel.localno.substr(0, 4) != destination.substr(0, 4)) {
    TapTrace(2, "%s : ERROR, DN %s, Queue no %d, points to %p which have DN: %s \n",
             "CheckForBroadCastOptions", destination.c_str(), index, static_cast<void*>(&*channel.page),
             channel.localno.c_str());
  } else if (IsBroadcastGroup(destination)) {
    if (Recording())
      TapTrace(5, "%s number %d out %d (%p) will be moved to broadcast queue (DN/GrpNo:%s)\n",
               "CheckForBroadCastOptions", index, queues.channel_count, static_cast<void*>(&*channel.page),
               destination.c_str());
    MoveToBroadcasts(channel.page);
    FreeChannel(channel);
    CheckQueueforOtherBroadcast2sameGrp(destination);
    return;
  }
  Complete(*channel.page);
  if (Recording())
    TapTrace(5, "%s: marked %d - %s completed \n", "CheckForBroadCastOptions", index, destination.c_str());
  CheckQueforOtherMsg2SamePP2delete(destination);
}

void msf_release_check_msg_que(const std::string& destination, uint8_t code) {
  if (code < kCodeCount) ++Stats().release_codes[code];
  int index = 0;
  for (PageChannel& channel : Channels()) {
    ++index;
    if (!channel.used || channel.localno != destination) continue;
    switch (code) {
      case 2:
      case 3:
        Complete(*channel.page);
        if (Recording())
          TapTrace(5, "%s: marked %d - %s completed \n", "msf_release_check_msg_que", index,
                   destination.c_str());
        if (queues.messages.size() > kQueueForSameNumber) CheckQueforOtherMsg2SamePP2delete(destination);
        break;
      case 5: CheckForBroadCastOptions(destination, channel, index); break;
      case 16:
      case 17:
        Complete(*channel.page);
        CheckQueforOtherMsg2SamePP2delete(destination);
        break;
      default: Complete(*channel.page); break;
    }
  }
  check_queue_and_send();
}

void OnRelease(ByteView payload) {
  wire::Reader in{payload};
  const std::string destination = std::string{in.text()}.substr(0, kNumberLimit);
  const uint8_t code = in.u8();  // absent: 0
  const std::string text = code == 0 ? Format("MsfRelInd received from %s. OK \n", destination.c_str())
                                     : Format("MsfRelInd received from %s, error code %d [%s]\n",
                                              destination.c_str(), code, MsfReleaseReasonText(code).c_str());
  TapTrace(5, "%s", text.c_str());
  TapLogAdd(LogKind::kReceived, LogSide::kServer, text);
  msf_release_check_msg_que(destination, code);
}

void OnClmsConfirm(ByteView payload) {
  wire::Reader in{payload};
  const uint8_t code = in.u8();
  const std::string destination{in.text()};
  const int waiting = static_cast<int>(queues.broadcasts.size());
  if (code != 0) {
    const std::string text =
        Format("MsfClmsfixedCfm received from %s, error code %d [Error] (Broadcast queue: %d messages)\n",
               destination.c_str(), code, waiting);
    TapTrace(3, "%s", text.c_str());
    return TapLogAdd(LogKind::kReceived, LogSide::kServer, text);
  }
  if (!queues.broadcasts.empty()) {
    TapQueueElement& head = queues.broadcasts.front();
    if (head.localno != destination)
      TapTrace(5, "MsfClmsfixedCfm received from '%s', FirstClmsInQue->localno: '%s' )\n",
               destination.c_str(), head.localno.c_str());
    Complete(head);
  }
  const std::string text =
      Format("MsfClmsfixedCfm received from '%s', error code %d [OK] (Broadcast queue: %d messages)\n",
             destination.c_str(), code, waiting);
  TapTrace(3, "%s", text.c_str());
  TapLogAdd(LogKind::kReceived, LogSide::kServer, text);
  check_queue_and_send();
}

// The page is done once its dialogue is released; no release comes back for one that this process ends.
void OnSmsResponse(ByteView payload) {
  if (Config().sms_msf != 0) return;
  wire::Reader in{payload};
  const std::string destination = std::string{in.text()}.substr(0, kNumberLimit);
  SendTapEmd(MsfEvent, MSF_RELEASE_req, wire::Writer{}.text(destination).view());
  for (PageChannel& channel : Channels())
    if (channel.used && channel.localno == destination) Complete(*channel.page);
  check_queue_and_send();
}

}  // namespace

void TapPageReceived(std::string_view pager_id, std::string_view text) {
  const auto page = EnqueueTapPage(text.size());
  page->localno = std::string{pager_id.substr(0, kNumberLimit)};
  page->state = PageState::kReady;
  page->text = std::string{text};
  check_queue_and_send();
}

void ClearPageChannels(uint8_t count) {
  for (PageChannel& channel : queues.channels) FreeChannel(channel);
  queues.channel_count = std::min<uint8_t>(count, kChannelLimit);
}

void OnMsfAnswer(EmdSubEvent sub_event, ByteView payload) {
  switch (sub_event) {
    case MSF_CLMSFIXED_cfm: return OnClmsConfirm(payload);
    case MSF_RELEASE_ind: return OnRelease(payload);
    case MSF_SMS_RESPONSE_ind: return OnSmsResponse(payload);
    default: return TapTrace(2, "MsfEvent received with unexpected sub event %02X \n", sub_event);
  }
}

void TapQueueSupervision() {
  for (PageChannel& channel : Channels()) {
    if (!channel.used || channel.localno.empty() || channel.page->state != PageState::kSent) continue;
    if (++channel.page->ticks > kPageTicks) {
      Complete(*channel.page);
      TapTrace(2, "DN: %s, Msg:%s - timeout\n", channel.localno.c_str(),
               channel.page->text.substr(0, kTimeoutTextLimit).c_str());
    }
  }
  if (!queues.broadcasts.empty()) {
    TapQueueElement& head = queues.broadcasts.front();
    if (head.state == PageState::kSent && ++head.ticks > kBroadcastTicks) {
      Complete(head);
      TapTrace(2, "DN: %s, Broadcast:%s - timeout\n", head.localno.c_str(), head.text.c_str());
    }
  }
  check_queue_and_send();
}

size_t QueueLoad() { return queues.messages.size() + queues.broadcasts.size(); }

}  // namespace paging
