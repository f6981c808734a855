/*
 * Runs a set of simulated handsets and their base stations from typed commands. The constructor
 * builds the stations, places and subscribes the handsets, and starts a timer. Obey turns a line
 * into a call on a handset and prints no outcome of it; the timer's Report finds the outcome by
 * comparing each handset with what was last printed for it.
 */
#include "host/radio/program/handsets.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "host/radio/tone.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

// The handsets are polled, so a state that comes and goes within one interval may not be printed.
constexpr auto kWatchInterval = 20ms;
constexpr uint32_t kFirstSerial = 1001;
constexpr uint16_t kWiredPort = 1;  // of the RFP line card in slot 0
// Each handset says a tone of its own while in a call, so that the far end can tell whom it hears.
constexpr double kMicrophoneTone = 1000;

constexpr char kHelp[] =
    "  dial HANDSET NUMBER     goes off hook and dials\n"
    "  answer HANDSET          takes the call that rings\n"
    "  hangup HANDSET          ends or rejects the call\n"
    "  keys HANDSET KEYS       presses keys in a call\n"
    "  message HANDSET NUMBER TEXT  sends a text message\n"
    "  status                  what each handset is doing\n"
    "  console LINE            types LINE at the engineering console\n"
    "  help                    this list\n"
    "  quit                    stops the system\n";

// Has no default case, so that a compiler can warn when a new state has no name here.
const char* StateName(Phone::State state) {
  switch (state) {
    case Phone::State::kIdle: return "idle";
    case Phone::State::kCalling: return "calling";
    case Phone::State::kRinging: return "ringing";
    case Phone::State::kAnswering: return "answering";
    case Phone::State::kConnected: return "connected";
    case Phone::State::kReleasing: return "hanging up";
  }
  return "?";
}

// "from 300" where the server has said who calls.
std::string Caller(const Phone::Call& call) { return call.caller.empty() ? "" : " from " + call.caller; }

}  // namespace

Handsets::Handsets(const HandsetsOptions& options) {
  // Serial numbers count up from 1001. The empty address lets the system choose the local one.
  for (unsigned i = 0; i < options.bases; ++i) {
    bases_.push_back(std::make_unique<IpBaseStation>(
        IpBaseStationOptions{.serial = kFirstSerial + i, .server = options.server, .address = {}}));
  }
  if (!options.wired.empty())
    wired_ = std::make_unique<WiredBaseStation>(
        WiredBaseStationOptions{.index = kWiredPort, .card_slot = 0, .channels = 4});
  // Deals the handsets out in turn: with two bases, three of them go to bases 0, 1 and 0. Wired
  // handsets do not advance the count. A handset that is not wired needs at least one IP base, as
  // their number is the divisor.
  size_t at_ip_bases = 0;
  for (const HandsetsOptions::Owner& owner : options.handsets) {
    Owned& owned = handsets_.emplace_back(owner.number, HandsetOptions{.ipei = owner.ipei});
    owned.handset.phone().SayTone(kMicrophoneTone);
    const bool wired = std::ranges::find(options.wired, owner.number) != options.wired.end();
    owned.handset.MoveTo(wired ? static_cast<BaseStation*>(wired_.get())
                               : bases_[at_ip_bases++ % bases_.size()].get());
    owned.handset.Subscribe(owner.access_code);
  }
  watch_ = NewTimeout([this] { Report(); }, kWatchInterval);
}

// Returns false for "quit" only; a mistake prints a hint and the program goes on.
bool Handsets::Obey(std::string_view line) {
  std::vector<std::string_view> words;
  for (const std::string_view word : Split(Trim(line), ' ')) {
    // Repeated spaces give empty words, which would upset the counts of words below.
    if (!word.empty()) words.push_back(word);
  }
  if (words.empty()) return true;
  const std::string_view command = words[0];
  if (command == "quit") return false;
  if (command == "help") {
    fputs(kHelp, stdout);
    return true;
  }
  if (command == "status") {
    ShowStatus();
    return true;
  }
  // All commands from here on name a handset second, so it is looked up before the command itself
  // is checked.
  Owned* owned = words.size() >= 2 ? Find(words[1]) : nullptr;
  if (!owned) {
    printf("%s\n", words.size() >= 2 ? "no such handset" : "which handset? (help lists the commands)");
    return true;
  }
  Phone& phone = owned->handset.phone();
  if (command == "dial" && words.size() == 3) {
    phone.Dial(words[2]);
  } else if (command == "answer" && words.size() == 2) {
    phone.Answer();
  } else if (command == "hangup" && words.size() == 2) {
    phone.HangUp();
  } else if (command == "keys" && words.size() == 3) {
    phone.SendKeys(words[2]);
  } else if (command == "message" && words.size() >= 4) {
    const std::string_view number = words[2];
    // The text is cut from the line and not joined from the words, which keeps its inner spaces.
    // The number is searched for behind the handset's own, so that "message 300 300 hi" finds the
    // second 300 and sends "hi".
    const std::string_view text =
        Trim(line.substr(line.find(number, line.find(words[1]) + words[1].size()) + number.size()));
    wire::Writer element;
    // Number and text each follow an octet with their length: 301 and "hi" make 6 + 1 + 3 + 1 + 2
    // + 1 = 14 octets.
    element.bytes(Octets<6>{}).u8(static_cast<uint8_t>(number.size())).chars(number);
    element.u8(static_cast<uint8_t>(text.size())).chars(text).u8(0);
    owned->handset.messaging().Send(MsfElement::kOutgoingMessage, element.view());
  } else {
    puts("not understood (help lists the commands)");
  }
  return true;
}

Handsets::Owned* Handsets::Find(std::string_view number) {
  for (Owned& owned : handsets_) {
    if (owned.number == number) return &owned;
  }
  return nullptr;
}

void Handsets::Report() {
  for (Owned& owned : handsets_) ReportState(owned);
  // The timer runs once for each start, so it is set again after the round.
  StartTimer(watch_);
}

// Prints what has changed since the last round and stores it in the Owned, so each change is
// printed once.
void Handsets::ReportState(Owned& owned) {
  Handset& handset = owned.handset;
  if (handset.is_registered() != owned.registered) {
    owned.registered = handset.is_registered();
    printf("%s: %s\n", owned.number.c_str(), owned.registered ? "registered" : "not registered");
  }
  const auto& received = handset.messaging().received();
  // The count also moves past elements that are not for the display, so none is looked at twice.
  for (; owned.messages < received.size(); ++owned.messages) {
    const Messaging::Element& element = received[owned.messages];
    if (element.code != MsfElement::kDisplay) continue;
    wire::Reader in{element.data};
    in.u8();  // the display option
    // The inner read takes the length octet, and the outer one takes that many octets of text.
    const std::string text{wire::AsText(in.bytes(in.u8()))};
    printf("%s: shows \"%s\"\n", owned.number.c_str(), text.c_str());
  }
  const Phone& phone = handset.phone();
  const Phone::Call& call = phone.call();
  if (call.display != owned.display) {
    // A cleared display is stored but not printed; the same text counts as new when it comes back.
    owned.display = call.display;
    if (!owned.display.empty()) printf("%s: shows \"%s\"\n", owned.number.c_str(), owned.display.c_str());
  }
  // Busy tone in a call means that the far end has gone; what came before it is what the call carried.
  if (call.signal != std::exchange(owned.signal, call.signal) && call.signal == kSignalBusyTone &&
      phone.state() == Phone::State::kConnected) {
    // Measured now, because by the time of the hang-up the last second heard would be the busy
    // tone itself.
    owned.heard = ToneFrequency(phone.heard());
    printf("%s: hears busy tone\n", owned.number.c_str());
  }
  if (phone.state() == owned.state) return;
  const Phone::State was = owned.state;
  owned.state = phone.state();
  // Leaving idle begins a new call, to which the tone kept from the one before does not belong.
  if (was == Phone::State::kIdle) owned.heard.reset();
  if (owned.state == Phone::State::kRinging) {
    printf("%s: rings%s\n", owned.number.c_str(), Caller(phone.call()).c_str());
  } else if (owned.state == Phone::State::kIdle && was != Phone::State::kCalling &&
             was != Phone::State::kRinging) {
    // Uses the tone saved at the busy signal, or else the last second before the hang-up. A call
    // that goes straight from calling or ringing to idle is printed below without a tone.
    printf("%s: idle, heard %d Hz\n", owned.number.c_str(),
           owned.heard.value_or(ToneFrequency(phone.heard())));
  } else {
    printf("%s: %s\n", owned.number.c_str(), StateName(owned.state));
  }
}

// The state shown is that of the last Report, while registration and tone are read afresh.
void Handsets::ShowStatus() {
  for (const auto& base : bases_) {
    printf("base station %u: %s, %zu voice paths\n", base->rpn(), base->is_up() ? "up" : "down",
           base->voice_paths());
  }
  if (wired_) printf("wired base station %u: %s\n", kWiredPort, wired_->is_up() ? "up" : "down");
  for (Owned& owned : handsets_) {
    printf("%s: %s, %s, hears %d Hz\n", owned.number.c_str(),
           owned.handset.is_registered() ? "registered" : "not registered", StateName(owned.state),
           ToneFrequency(owned.handset.phone().heard()));
  }
}

}  // namespace radio
