// Whatever comes in whatever order, no call instance outlives the calls.
#include <random>

#include "proto/signal/app_ss.h"
#include "proto/signal/pp_rfp_status.h"
#include "tests/server/call/call_test.h"

namespace test {
namespace {

class Robustness : public CallTest {
 protected:
  // The empty list takes the place of the default one, so that the three handlers are hosted
  // through Watch and not by the base class.
  Robustness() : CallTest(std::initializer_list<ProcessId>{}) {
    Watch(APP_CC_PROCESS_ID, AppCCSignalHandler);
    Watch(APP_CC_DECT2DECT_PROCESS_ID, AppCCDect2DectSignalHandler);
    Watch(APP_CC_SIP_PROCESS_ID, AppCCSipSignalHandler);
  }

  // Each entry is equally likely, so an entry that is repeated is drawn more often. The list must
  // not be empty, as its size is the divisor.
  template <typename T>
  T OneOf(std::initializer_list<T> choices) {
    return choices.begin()[random_() % choices.size()];
  }

  // Sound elements, cut short and spoilt now and then.
  Bytes Elements() {
    // The 2c elements are dialled keys: 313030 is "100", 313031 "101", 353030 "500", the shared
    // line, and 363032 "602", one of its handsets.
    Bytes elements = Hex(OneOf({"", "e2 09", "e2 10", "e0 90", "2c 03 313030", "2c 03 313031", "2c 03 353030",
                                "2c 03 363032", "2c 03 310532", "77 0d c081004d 7f 07 e4 05 07 00 02 3432",
                                "77 0a c081004d 7f 04 ef 01 0000", "77 08 c081004d 7f 02 e2 01"}));
    if (!elements.empty() && random_() % 8 == 0) elements[random_() % elements.size()] = random_();
    // The new size is below the old one, so this cuts at least one octet and may leave none.
    if (!elements.empty() && random_() % 8 == 0) elements.resize(random_() % elements.size());
    return elements;
  }

  // It is only queued, so that signals cross as they do in a busy server.
  void QueueAnySignal(Ppid handset) {
    const Ppid line = db_get_line_PPID(handset);
    // Half of the draws come from the handset and one in eight from an application. The rest come
    // from the SIP process or the stack; for a line that is not SIP they are all the stack's.
    switch (random_() % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        return SendSignal(At(handset, Elements()), APP_CC_PROCESS_ID, IWU_PRIMITIVE,
                          OneOf({CC_SETUP_prim, CC_SETUP_prim, CC_INFO_prim, CC_INFO_prim, CC_INFO_prim,
                                 CC_ALERTING_prim, CC_CONNECT_prim, CC_RELEASE_prim, CC_RELEASE_COM_prim}));
      case 4:
      case 5: return db_is_SIP_PPID(line) ? QueueFromSip(line) : QueueFromStack(handset);
      case 6: return QueueFromStack(handset);
      default: return QueueFromApplication(line);
    }
  }

  void QueueFromSip(Ppid line) {
    if (random_() % 3 == 0)
      return SendSignal(At(line), APP_CC_SIP_PROCESS_ID, LCE_PRIMITIVE,
                        OneOf({LCE_RESOURCE_RESERVE_req, LCE_LINK_RELEASE_req}));
    auto primitive = NewSignal<PbxCcSetup>();  // long enough for any
    primitive->down_ppid = line;
    // Any subevent from the set-up to the release confirmation, both included, whether or not it
    // fits the state of the call.
    SendSignal(std::move(primitive), APP_CC_SIP_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE,
               PBX_CC_SETUP_prim + random_() % (PBX_CC_RELEASE_COM_prim - PBX_CC_SETUP_prim + 1));
  }

  void QueueFromStack(Ppid handset) {
    const auto [event, sub_event] =
        OneOf<std::pair<Event, SubEvent>>({{LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm},
                                           {LCE_PRIMITIVE, LCE_LINK_RELEASE_ind},
                                           {HL_ME_PRIMITIVE, HL_ME_PP_RFP_STATUS_ind},
                                           {APP_SS_PRIMITIVE, SS_DESTROY_VOICE_CALL}});
    // The payload is drawn apart from the event, so an event may come with octets meant for
    // another.
    SendSignal(At(handset, Hex(OneOf({"1300030000000000", "1301000000000001"}))), APP_CC_PROCESS_ID, event,
               sub_event);
  }

  void QueueFromApplication(Ppid line) {
    // This goes straight to call control in its internal layout, past the process that reads the
    // EMD messages of the Application tests.
    auto request = NewSignal<CallControlRequest>();
    request->down_ppid = line;
    // Type 3 is among them although call control refuses it for a DECT user, and "9" is a number
    // that nobody has.
    request->fields.call_type = OneOf({1, 2, 3, 4, 8, 16});
    request->fields.digits = OneOf({"100", "101", "9"});
    SendSignal(std::move(request), APP_CC_PROCESS_ID, APP_CC_PRIMITIVE,
               OneOf({CLICK_TO_DIAL_req, CLICK_TO_DIAL_req, CALL_RELEASE_req, SEND_DIGITS_req}));
  }

  // Notes what the process is given, for the report of a failure.
  void Watch(ProcessId process, void (*handler)(Signal)) {
    Host(process, [=, this](Signal signal) {
      const ByteView start = signal.payload().first(std::min<size_t>(signal.payload().size(), 6));
      // Noted before the handler runs, because the handler takes the signal over. The last line of
      // the history is thus the signal that was being handled when something went wrong.
      history_ += Format("to %d: %d/%02x at %08x %s\n", process, signal.event(), signal.sub_event(),
                         signal.header().Address.value(), wire::ToHex(start).c_str());
      handler(std::move(signal));
    });
  }

  static std::string Describe(Ppid ppid) {
    // The line must have an instance, since the result is not checked. ASSERT_FALSE builds its
    // message only on failure, that is for a line that is in a call.
    const app_cc::Call& call = *app_cc::FindLineInstance(ppid);
    std::string text =
        Format("line %d%s%s", call.ppid, call.sip ? ", SIP record" : "", call.d2d ? ", D2D record" : "");
    for (const auto& part : call.dect_parts)
      text += Format(", %d in %s", part->ppid, AppCCStateName(part->state));
    return text + "\n";
  }

  // A fixed seed makes a failure come back on the next run. One draw more or less anywhere shifts
  // all that follow.
  std::mt19937 random_{1};
  std::string history_;
};

TEST_F(Robustness, NoOrderOfSignalsLeavesAHandsetBusy) {
  std::array<Ppid, 3> shared{};
  const Ppid line = AddSharedLine(shared);
  // The users here number eight, so 77 and 5000 are PPIDs without a user.
  const std::vector<Ppid> everyone{anna, bert, sam, shared[0], shared[1], shared[2], line, 77, 5000};
  QSFSetConsoleLogLevel(kLogSilent);
  Start();
  ConfigSetInt("system_event.internal_switching_permits", 63);

  for (int round = 0; round < 500; ++round) {
    // A cast of three, possibly with repeats and with a shared handset as its last, keeps the
    // signals on the same few calls, where they collide.
    const std::initializer_list<Ppid> cast{everyone[random_() % everyone.size()],
                                           everyone[random_() % everyone.size()],
                                           shared[random_() % shared.size()]};
    for (int step = 0; step < 14; ++step) {
      QueueAnySignal(OneOf(cast));
      // 2100 ms is just past the 2 s after which a partner is told of the end, and 5000 ms past
      // the 4.5 s after which he is released, so later signals also meet calls that are half wound
      // down.
      if (random_() % 2 == 0) Advance(OneOf({0ms, 0ms, 0ms, 2100ms, 5000ms}));
    }
    // The handsets go out of range. The SIP process stays silent.
    for (int pass = 0; pass < 2; ++pass) {
      // The second pass is for what the end of the first calls, or a timer in the 10 s, has set
      // off in turn.
      for (const Ppid ppid : everyone) FromHandset(ppid, CC_RELEASE_COM_prim, Hex("e2 11"));
      // Pages have to be refused, or call control could go on waiting for a link to a handset that
      // is gone.
      while (const Signal page = iwu.Take(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req))
        LinkAnswer(PmidToPpid(GetPpAddress(page.header())), kLinkRefused);
      Advance(10s);
    }
    // Line by line first, so that a failure names the stuck line and its state; the counts after
    // it would only say that something is left.
    for (const Ppid ppid : everyone) ASSERT_FALSE(is_line_in_call(ppid)) << Describe(ppid) << history_;
    ASSERT_TRUE(NoCallIsLeft()) << history_;
    Forget();
    ClearLog();
    history_.clear();
    // Forget does not clear what the application was sent, which would otherwise pile up over 500
    // rounds.
    Script(APP_EMD_PROCESS_ID).received().clear();
  }
}

TEST_F(Robustness, AFullSystemOfCallsLeavesNothingBehind) {
  Start();
  // The result is compared with the expected PPID, which shows that the table fills without gaps
  // up to kMaxPpid.
  for (int user = db_get_highest_PPID() + 1; user <= kMaxPpid; ++user)
    ASSERT_EQ(AddUser({.local_no = std::to_string(70000 + user), .line_type = kLineDect}), user);
  Settle();
  const auto timers_before = TimeToNextTimer();
  for (Ppid ppid = 1; ppid <= kMaxPpid; ++ppid) FromHandset(ppid, CC_SETUP_prim);
  EXPECT_EQ(GetActiveCallCount(), kMaxPpid);
  for (Ppid ppid = 1; ppid <= kMaxPpid; ++ppid) FromHandset(ppid, CC_RELEASE_prim);
  // Sam is the only SIP user here, so his is the one call with a SIP side that has to confirm.
  FromSip<PbxCcReleaseCom>(sam);
  EXPECT_TRUE(NoCallIsLeft());
  // The test lets no time pass in between, so the next timer must be as far away as before; one
  // left by a call and due sooner would show.
  EXPECT_EQ(TimeToNextTimer(), timers_before);
}

}  // namespace
}  // namespace test
