// The server's processes in the test's own loop, loaded with calls and messages: users with their handsets
// on IP and wired base stations at their links, calling a SIPp that answers each call and registration,
// while an application sends them messages. The media resources are scripted. The benchmark of the full
// size uses it, and a test at a small one.
//
//   Grow(64, 16, 8);                         // users, IP base stations, wired ones
//   const Round round = Calls(handsets_);    // all at once
//   EXPECT_EQ(Left().sessions, 0);
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <span>

#include "lib/qsf/config.h"
#include "proto/emd/emd.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/signal/media_resource.h"
#include "proto/signal/sip.h"
#include "server/apps/apps.h"
#include "server/core/statistics.h"
#include "tests/support/dect_system.h"
#include "tests/support/peers.h"

namespace test {

inline constexpr uint16_t kSippPort = 5070;
inline constexpr char kPagingGroup[] = "239.1.2.3";
inline constexpr char kFarEnd[] = "200";
inline constexpr uint8_t kApplication = 1;  // the EMD client that sends the messages
inline constexpr Octets<8> kPlainMessage{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00};

// So many calls or messages are started before the loop runs: the answers of a whole round at once would
// overflow the receive buffer of a SIP socket on a clock that stands still.
inline constexpr int kBurst = 50;

// Grants every channel and session at once and keeps count of them. A channel's release ends its sessions.
class ScriptedMedia {
 public:
  explicit ScriptedMedia(Neighbour& media) {
    On<MrAllocateReq>(media, [this](const MrAllocateReq& request, ProcessId from) {
      auto cfm = NewSignal<MrAllocateCfm>();
      cfm->context = request.context;
      cfm->lid = ++last_lid_;
      cfm->codecs = request.codecs;
      sessions_[last_lid_] = 0;
      SendSignal(std::move(cfm), from);
    });
    On<MrReleaseReq>(media, [this](const MrReleaseReq& request, ProcessId) { sessions_.erase(request.lid); });
    On<MrSessionNewReq>(media, [this](const MrSessionNewReq& request, ProcessId from) {
      auto cfm = NewSignal<MrSessionNewCfm>();
      cfm->context = request.context;
      cfm->session = request.session;
      cfm->ice.enabled = request.ice.enabled;
      cfm->ice.candidate_count = 1;
      cfm->ice.candidates[0] = {.component = 1, .address = SockAddr::FromIpv4(0x7F000001, kDiscardPort)};
      ++sessions_[request.lid];
      SendSignal(std::move(cfm), from);
    });
    On<MrConfigReq>(media, [](const MrConfigReq& request, ProcessId from) {
      auto cfm = NewSignal<MrConfigCfm>();
      cfm->context = request.context;
      SendSignal(std::move(cfm), from);
    });
    On<MrCompleteReq>(media, [](const MrCompleteReq& request, ProcessId from) {
      auto cfm = NewSignal<MrCompleteCfm>();
      cfm->context = request.context;
      cfm->session = request.session;
      cfm->local = request.local;
      cfm->remote = request.remote;
      SendSignal(std::move(cfm), from);
    });
    On<MrSessionFreeReq>(media, [this](const MrSessionFreeReq& request, ProcessId from) {
      auto cfm = NewSignal<MrSessionFreeCfm>();
      cfm->context = request.context;
      cfm->session = request.session;
      if (const auto channel = sessions_.find(request.lid); channel != sessions_.end()) --channel->second;
      SendSignal(std::move(cfm), from);
    });
  }

  int channels() const { return static_cast<int>(sessions_.size()); }
  int sessions() const {
    int all = 0;
    for (const auto& [lid, count] : sessions_) all += count;
    return all;
  }

 private:
  static constexpr uint16_t kDiscardPort = 9;

  template <typename Request, typename Act>
  static void On(Neighbour& media, Act act) {
    media.On(Request::kEvent, Request::kSubEvent, [act](Signal signal) {
      if (const auto* request = signal.As<Request>()) act(*request, signal.header().SrcProcessId);
    });
  }

  MrLid last_lid_ = 0;
  std::map<MrLid, int> sessions_;  // of each channel
};

struct Round {
  int tried = 0;
  int succeeded = 0;
};

class LoadedSystem : public DectSystem {
 protected:
  void SetUp() override {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;  // a link and a voice path for each base station and call
    setrlimit(RLIMIT_NOFILE, &files);
    ConfigSetString("sip.defaultdomain", "example.com");
    ConfigSetString("sip.proxy.domain", kLoopback);
    ConfigSetInt("sip.proxy.port", kSippPort);
    ConfigSetString("rfp.multicast.address", kPagingGroup);  // more than 256 IP base stations need it
    QSFSetConsoleLogLevel(kLogError);
    far_end_ = Program{{"sipp", "-sf", SourcePath("tests/server/far_end.xml"), "-i", kLoopback, "-p",
                        std::to_string(kSippPort), "-buff_size", "4194304", "-nostdin"}};
    ASSERT_TRUE(WaitUntil([] { return UdpPortIsBound(kSippPort); }));
    RegisterServerProcesses(
        {PROTOCOL_HANDLER_PROCESS_ID, RESOLVER_PROCESS_ID, APP_SS_PROCESS_ID, BIF_PROCESS_ID});
    Script(SYSTEM_OPTION_PROCESS_ID);
    StartSystem();
  }
  void TearDown() override { Script(SCM_PROCESS_ID).Send(NewSignal(), BIF_PROCESS_ID, TERMINATE_EVENT, 0); }

  // Adds base stations and then users, each with a handset at the next base station in turn.
  void Grow(int users, int ip_bases, int wired_bases) {
    while (ip_bases_.size() < static_cast<size_t>(ip_bases)) {
      // Each at an address of its own, as on a LAN, where they all take their voice ports from one base.
      const auto own = static_cast<uint32_t>(kFirstBaseAddress + ip_bases_.size());
      ip_bases_.push_back(&AddIpBase({.address = SockAddr::FromIpv4(own)}));
      stations_.push_back(ip_bases_.back());
    }
    for (; wired_bases_ < wired_bases; ++wired_bases_)
      stations_.push_back(&AddWiredBase({.index = static_cast<uint16_t>(wired_bases_)}));
    for (size_t i = handsets_.size(); i < static_cast<size_t>(users); ++i) {
      const db::User user{.local_no = std::to_string(kFirstNumber + i), .line_type = kLineSip};
      handsets_.push_back(&AddHandset(user, *stations_[i % stations_.size()]));
    }
    ForgetWhatIsKept();
  }

  // One call from each; they are all up before the first is hung up.
  Round Calls(const std::vector<radio::Handset*>& callers) {
    Round round{.tried = static_cast<int>(callers.size())};
    for (size_t first = 0; first < callers.size(); first += kBurst) {
      const auto burst = Slice(callers, first);
      for (radio::Handset* caller : burst) caller->phone().Dial(kFarEnd);
      EXPECT_TRUE(RunUntil([&] { return std::ranges::none_of(burst, IsCalling); })) << "calls unanswered";
    }
    round.succeeded = static_cast<int>(std::ranges::count_if(callers, [](radio::Handset* caller) {
      return caller->phone().state() == radio::Phone::State::kConnected;
    }));
    for (size_t first = 0; first < callers.size(); first += kBurst) {
      const auto burst = Slice(callers, first);
      for (radio::Handset* caller : burst) caller->phone().HangUp();
      EXPECT_TRUE(RunUntil([&] { return std::ranges::all_of(burst, IsIdle); })) << "calls not released";
    }
    return round;
  }

  // One call from SIPp to each, which answers when it rings. SIPp keeps each for `hold`, in real time, which
  // lets all be up together, and then hangs up. `at_once` is the most that were up at one time.
  Round IncomingCalls(const std::vector<radio::Handset*>& callees, std::chrono::milliseconds hold,
                      int& at_once) {
    std::string numbers = "SEQUENTIAL\n";
    for (radio::Handset* callee : callees) {
      numbers.append(db_get_LocalNo_PPID(callee->ppid())) += ";\n";
      callee->phone().on_ring = [callee] { callee->phone().Answer(); };
    }
    WriteFile(kCalleesFile, numbers);
    const std::string count = std::to_string(callees.size());
    Program caller{{"sipp",
                    "-sf",
                    SourcePath("tests/server/near_end.xml"),
                    "-inf",
                    kCalleesFile,
                    "-i",
                    kLoopback,
                    "-p",
                    std::to_string(kCallerPort),
                    "-m",
                    count,
                    "-l",
                    count,
                    "-r",
                    std::to_string(kIncomingPerSecond),
                    "-d",
                    std::to_string(hold.count()),
                    "-buff_size",
                    "4194304",
                    "-nostdin",
                    "127.0.0.1:5060"}};
    std::vector<bool> answered(callees.size());
    at_once = 0;
    EXPECT_TRUE(RunUntil([&] {
      int up = 0;
      for (size_t i = 0; i < callees.size(); ++i) {
        const bool connected = callees[i]->phone().state() == radio::Phone::State::kConnected;
        up += connected;
        answered[i] = answered[i] || connected;
      }
      at_once = std::max(at_once, up);
      return !caller.Running();
    })) << "SIPp is still calling";
    EXPECT_EQ(caller.Wait(), 0) << caller.Output();
    // Call control lets a handset hear the busy tone for a while before it releases the call.
    EXPECT_TRUE(RunUntil([&] {
      Advance(100ms);
      return std::ranges::all_of(callees, IsIdle);
    })) << "calls not released";
    for (radio::Handset* callee : callees) callee->phone().on_ring = nullptr;
    return {.tried = static_cast<int>(callees.size()),
            .succeeded = static_cast<int>(std::ranges::count(answered, true))};
  }

  // One plain message to each, from an application, which hears that each was shown.
  Round Messages(const std::vector<radio::Handset*>& readers) {
    Round round{.tried = static_cast<int>(readers.size())};
    int ended = 0;
    for (size_t first = 0; first < readers.size(); first += kBurst) {
      for (radio::Handset* reader : Slice(readers, first)) {
        const std::string number{db_get_LocalNo_PPID(reader->ppid())};
        Signal request =
            NewEmdSignal(MsfEvent, MSF_SETUP_req,
                         wire::Writer{}.bytes(kPlainMessage).text(number).text("Hi").text("").view());
        SetOrigin(request, {APP_EMD_PROCESS_ID, 1, 0, 0, kApplication, 0});
        emd_.Send(std::move(request), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
      }
      const int sent = static_cast<int>(std::min(readers.size(), first + kBurst));
      EXPECT_TRUE(RunUntil([&] {
        CountReleases(ended, round.succeeded);
        return ended == sent;
      })) << "messages unanswered";
    }
    for (radio::Handset* reader : readers) reader->messaging().ForgetReceived();
    return round;
  }

  // The handsets of every `step`th user from the `first`, at most `count` of them.
  std::vector<radio::Handset*> EveryNth(size_t first, size_t step, size_t count) const {
    std::vector<radio::Handset*> chosen;
    for (size_t i = first % step; i < handsets_.size() && chosen.size() < count; i += step)
      chosen.push_back(handsets_[i]);
    return chosen;
  }

  // What is left once all calls and messages have ended and the timers of their ends have run: the clock
  // is moved on by at most kEndsRun, so that what lingers until a later timer is counted as left.
  struct Leftovers {
    int calls;
    int sip_calls;
    int dialogues;
    int channels;
    int sessions;
    int voice_paths;
    int descriptors;

    bool none() const {
      return calls == 0 && sip_calls == 0 && dialogues == 0 && channels == 0 && sessions == 0 &&
             voice_paths == 0;
    }
  };
  Leftovers Left() {
    Leftovers left{};
    auto moved = 0ms;
    EXPECT_TRUE(RunUntil([&] {
      left = Count();
      if (left.none() || moved >= kEndsRun) return true;
      Advance(kEndStep);
      moved += kEndStep;
      return false;
    }));
    EXPECT_TRUE(left.none()) << Format(
        "left: %d calls, %d SIP calls, %d dialogues, %d channels, %d sessions, %d voice paths", left.calls,
        left.sip_calls, left.dialogues, left.channels, left.sessions, left.voice_paths);
    return left;
  }

  static int Descriptors() {
    const auto folder = std::filesystem::directory_iterator{"/proc/self/fd"};
    return static_cast<int>(std::distance(begin(folder), end(folder)));
  }

  // A finished SIP transaction is kept for as long as a repeat of its last message may come, 64 T1 at most
  // over UDP. The clock stands still while the calls are made, so it is moved over that time afterwards.
  static void LetTransactionsEnd() { Advance(33s); }

  // Scripted processes and the log keep what they are sent, which would grow with every call.
  void ForgetWhatIsKept() {
    for (const ProcessId id : {SCM_PROCESS_ID, QAP_IF_TSI_PROCESS_ID, MR_MANAGE_PROCESS_ID,
                               SYSTEM_OPTION_PROCESS_ID, APP_EMD_PROCESS_ID, ADMIN_PROCESS_ID})
      Script(id).received().clear();
    ClearLog();
  }

  Program far_end_;
  Neighbour& emd_ = Script(APP_EMD_PROCESS_ID);
  ScriptedMedia media_{Script(MR_MANAGE_PROCESS_ID)};
  std::vector<radio::Handset*> handsets_;

 private:
  static constexpr int kFirstNumber = 10000;
  static constexpr char kCalleesFile[] = "/tmp/callees.csv";
  static constexpr uint16_t kCallerPort = 5071;
  static constexpr int kIncomingPerSecond = 500;
  static constexpr uint32_t kFirstBaseAddress = 0x7F010001;  // 127.1.0.1
  // The longest end is that of a finished SIP transaction, 64 T1.
  static constexpr std::chrono::milliseconds kEndsRun = 33s;
  static constexpr std::chrono::milliseconds kEndStep = 100ms;

  static bool IsCalling(radio::Handset* handset) {
    return handset->phone().state() == radio::Phone::State::kCalling;
  }
  static bool IsIdle(radio::Handset* handset) {
    return handset->phone().state() == radio::Phone::State::kIdle && !handset->connected();
  }

  static std::span<radio::Handset* const> Slice(const std::vector<radio::Handset*>& all, size_t first) {
    return std::span{all}.subspan(first, std::min<size_t>(kBurst, all.size() - first));
  }

  void CountReleases(int& ended, int& shown) {
    SignalQueue& received = emd_.received();
    for (const Signal& signal : received) {
      const auto message = signal ? ReadEmdSignal(signal) : std::nullopt;
      if (!message || message->sub_event != MSF_RELEASE_ind) continue;
      ++ended;
      shown += !message->payload.empty() && message->payload.back() == kMsfOk;
    }
    received.clear();
  }

  int SipCalls() {
    auto request = NewSignal<SipListReq>();
    request->answer_to = ADMIN_PROCESS_ID;
    Neighbour& tool = Script(ADMIN_PROCESS_ID);
    tool.Send(std::move(request), PROTOCOL_HANDLER_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE, SIP_CALL_LIST_req);
    auto cfm = tool.Take<SipCallListCfm>();
    return cfm ? static_cast<int>(cfm->count) : -1;
  }

  Leftovers Count() {
    Leftovers left{.calls = GetActiveCallCount(),
                   .sip_calls = SipCalls(),
                   .channels = media_.channels(),
                   .sessions = media_.sessions(),
                   .descriptors = Descriptors()};
    for (radio::Handset* handset : handsets_)
      left.dialogues += is_phone_in_ss_call(PpidToPmid(handset->ppid()));
    for (const radio::IpBaseStation* base : ip_bases_)
      left.voice_paths += static_cast<int>(base->voice_paths());
    return left;
  }

  std::vector<radio::BaseStation*> stations_;
  std::vector<radio::IpBaseStation*> ip_bases_;
  int wired_bases_ = 0;
};

}  // namespace test
