// Simulated base stations and handsets before the server's real processes, all in the test's loop and on its
// frozen clock. The test's target links `server` and `radio`.
//
//   RegisterServerProcesses({APP_SS_PROCESS_ID});  // or Script(...): whatever else the test needs
//   StartSystem();
//   radio::Handset& anna = AddHandset({.local_no = "101", .line_type = kLineDect}, AddIpBase());
//
// It hosts the database, the DECT stack, call control and the IP base stations' link server; the wired ones'
// when the test registers it first.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <list>
#include <utility>

#include "host/platform/clock_control.h"
#include "host/radio/handset/handset.h"
#include "host/radio/ip_base_station.h"
#include "host/radio/wired_base_station.h"
#include "proto/signal/iwu_control.h"
#include "proto/signal/multi_link.h"
#include "server/core/process_table.h"
#include "tests/server/subscribers.h"
#include "tests/support/process_test.h"
#include "tests/support/sandbox.h"

namespace test {

class DectSystem : public ProcessTest {
 public:
  // A process that the test has hosted or scripted by now stays so.
  void StartSystem() {
    for (const ProcessId id :
         {APP_DB_PROCESS_ID, DIST_PROCESS_ID, IWU_PROCESS_ID, LC_PROCESS_ID, HL_ME_PROCESS_ID,
          RFP_MANAGE_PROCESS_ID, BIP_PROCESS_ID, APP_CC_MANAGER_PROCESS_ID, APP_CC_PROCESS_ID,
          APP_CC_DECT2DECT_PROCESS_ID, APP_CC_SIP_PROCESS_ID}) {
      if (!IsProcessRegistered(id)) RegisterServerProcesses({id});
    }
    for (const ProcessId id : {SCM_PROCESS_ID, BIF_PROCESS_ID, QAP_IF_TSI_PROCESS_ID, MR_MANAGE_PROCESS_ID,
                               APP_SS_PROCESS_ID, PROTOCOL_HANDLER_PROCESS_ID}) {
      if (!IsProcessRegistered(id)) Script(id);
    }
    Start();

    // As the system control manager does when the chain of shelves is complete.
    const ProcessScope scope{SCM_PROCESS_ID};
    auto position = NewSignal<LinkPosition>();
    position->shelf = kMasterShelf;
    position->last_in_link = 1;
    SendSignal(std::move(position), BIP_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
    SendSignal(NewSignal(), IWU_PROCESS_ID, IWU_PRIMITIVE, IWU_RF_CONFIG_req);
    Settle();
  }

  // It is up when the call returns.
  radio::IpBaseStation& AddIpBase(radio::IpBaseStationOptions options = {}) {
    options.serial = kFirstSerial + static_cast<uint32_t>(bases_.size());
    auto base = std::make_unique<radio::IpBaseStation>(std::move(options));
    radio::IpBaseStation& added = *base;
    bases_.push_back(std::move(base));
    EXPECT_TRUE(RunUntil([&] { return added.is_up(); }));
    return added;
  }

  // At that port of the first shelf, through the link server, which the test hosts. Up when the call returns.
  radio::WiredBaseStation& AddWiredBase(radio::WiredBaseStationOptions options) {
    auto base = std::make_unique<radio::WiredBaseStation>(std::move(options));
    radio::WiredBaseStation& added = *base;
    bases_.push_back(std::move(base));
    EXPECT_TRUE(RunUntil([&] { return added.is_up(); }));
    return added;
  }

  // A handset that has not subscribed, out of range.
  radio::Handset& NewHandset(radio::HandsetOptions options) {
    return handsets_.emplace_back(std::move(options));
  }

  // The user's handset, which has registered and is idle when the call returns.
  radio::Handset& AddHandset(db::User user, radio::BaseStation& base, radio::HandsetOptions options = {}) {
    options.ppid = AddUser(std::move(user));
    options.ipei = db_get_device_IPEI(options.ppid);
    radio::Handset& handset = NewHandset(std::move(options));
    handset.MoveTo(&base);
    EXPECT_TRUE(RunUntil([&] { return handset.is_registered() && !handset.connected(); }));
    return handset;
  }

  // A new user's handset that subscribes at that base station; registered and idle when the call returns.
  radio::Handset& SubscribeHandset(const std::string& number, radio::BaseStation& base) {
    const Ipei ipei = IpeiNumber(std::stoi(number));
    db::SaveUser(kNoUser, {.local_no = number, .line_type = kLineDect, .ipei = ipei});
    radio::Handset& handset = NewHandset({.ipei = ipei});
    handset.MoveTo(&base);
    handset.Subscribe();
    EXPECT_TRUE(RunUntil([&] { return handset.is_registered() && !handset.connected(); }));
    return handset;
  }

  // The cards' voice and mediaresd keep real time on the sandbox's clock, which Advance only jumps ahead.
  // Freezing the test's clock anew brings it up to the host's time, so that here it runs as theirs do: the
  // base stations send at the cards' pace, and no jump upsets a jitter buffer during a call.
  [[nodiscard]] static bool PaceUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (CatchUp(); !condition(); CatchUp()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QSFRunOnce(std::chrono::milliseconds{1});
    }
    return true;
  }

  static void KeepPace(std::chrono::milliseconds time) {
    const auto end = GetClock() + time;
    EXPECT_TRUE(PaceUntil([&] { return GetClock() >= end; }));
  }

  // A phone hears a tone when at least so many of the 50-ms stretches of the last second that it heard are
  // clean.
  static constexpr double kHeardClean = 0.75;

  // Two phones in a call, each saying a tone, talk for three seconds and then for as long as it takes for
  // both to hear the other's tone in each of two seconds running, a few seconds more at most. Each of the two
  // functions gives what one phone heard of it in its last second (CleanShare); gives the lesser of what each
  // gave for those two seconds. The cards' programs keep real time on a host that others share too: one that
  // its host keeps waiting a tenth of a second costs both ways a gap, and a jitter buffer on the road, which
  // meets the late burst with a longer delay, takes up to a second to settle again. A road that loses or
  // mangles audio all along, or again and again, gives no two clean seconds running.
  static std::pair<double, double> Converse(const std::function<double()>& first_heard,
                                            const std::function<double()>& second_heard) {
    constexpr auto kLook = 500ms;
    constexpr size_t kLooksInASecond = 1s / kLook;
    KeepPace(3s);
    const auto end = GetClock() + 5s;
    std::deque<std::pair<double, double>> looks;  // the last of them, a second apart from the first
    for (;;) {
      looks.emplace_back(first_heard(), second_heard());
      if (looks.size() > kLooksInASecond + 1) looks.pop_front();
      const std::pair<double, double> heard{std::min(looks.front().first, looks.back().first),
                                            std::min(looks.front().second, looks.back().second)};
      const bool clean =
          looks.size() > kLooksInASecond && heard.first >= kHeardClean && heard.second >= kHeardClean;
      if (clean || GetClock() >= end) return heard;
      KeepPace(kLook);
    }
  }

  [[nodiscard]] static bool AwaitState(radio::Handset& handset, radio::Phone::State state) {
    return RunUntil([&] { return handset.phone().state() == state; });
  }

  // One dials and the other answers.
  [[nodiscard]] static bool ConnectCall(radio::Handset& caller, radio::Handset& called) {
    caller.phone().Dial(db_get_LocalNo_PPID(called.ppid()));
    if (!AwaitState(called, radio::Phone::State::kRinging)) return false;
    called.phone().Answer();
    return AwaitState(called, radio::Phone::State::kConnected) &&
           AwaitState(caller, radio::Phone::State::kConnected);
  }

 private:
  static constexpr uint32_t kFirstSerial = 1001;

  static void CatchUp() {
    platform::FreezeMonotonicClock();
    Settle();
  }

  std::list<radio::Handset> handsets_;
  std::vector<std::unique_ptr<radio::BaseStation>> bases_;  // they go first, so that no handset says goodbye
};

}  // namespace test
