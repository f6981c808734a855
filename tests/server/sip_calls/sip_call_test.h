// The real SIP process between a scripted handset, a scripted media resource and a peer that speaks SIP text.
#pragma once

#include <gmock/gmock.h>

#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "proto/signal/app_cc.h"
#include "proto/signal/hl_me_resource.h"
#include "server/db/users.h"
#include "server/sipcall/call/call.h"
#include "tests/support/peers.h"
#include "tests/support/process_test.h"
#include "tests/support/sip_text.h"

namespace test {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

inline constexpr uint16_t kPeerPort = 5070;
inline constexpr uint8_t kNgHandset = kNgCallControl | kNgRelease | kNgCallWaiting;
inline constexpr char kRecall[] = "\x15";

// Each has a version of its own.
std::string Sdp(
    std::string_view media = "m=audio 4000 RTP/AVP 8 101\r\na=rtpmap:101 telephone-event/8000\r\n");

// A dialog as the peer sees it.
struct Leg {
  std::string call_id;
  std::string from;
  std::string to;
  int cseq = 0;
  std::string invite;  // its last one
};

class SipCallTest : public ProcessTest {
 protected:
  SipCallTest();

  // Starts the server with the user "101", or that one. Keys are set before.
  void Boot();
  void Boot(const db::User& user);
  sip::SipEndpoint& endpoint() const;

  // The handset.

  template <typename T>
  void Up(SubEvent sub_event, const std::function<void(T&)>& fill) {
    auto primitive = NewSignal<T>();
    primitive->up_ppid = ppid_;
    fill(*primitive);
    line_.Send(std::move(primitive), PROTOCOL_HANDLER_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE, sub_event);
  }
  void Up(SubEvent sub_event, uint8_t value = 0);
  void OffHook();
  void Keys(std::string_view keys);
  void NgNumber(SubEvent sub_event, std::string_view number);
  void PickUp();
  void HangUp() { Up(PBX_CC_RELEASE_prim); }

  Signal Down(SubEvent sub_event) { return line_.Take(PROTOCOL_HANDLER_PRIMITIVE, sub_event); }
  std::string Display();  // "tone text" of the last PBX_CC_INFO_prim

  // The peer. Messages come oldest first, by the beginning of their first line.

  std::string Sent(std::string_view start);  // empty when there is none
  std::string Expect(std::string_view start);
  void Reply(const std::string& request, std::string_view status, const std::string& sdp = "");
  void Request(Leg& leg, const std::string& method, const std::string& headers = "",
               const std::string& body = "", const std::string& type = "application/sdp");
  void Cancel(const Leg& leg, const std::string& headers = "");
  Leg NewLeg();
  Leg Invite(const std::string& sdp = Sdp(), const std::string& headers = "");
  std::string ExpectOk(Leg& leg, const std::string& ack_sdp = "");  // to its INVITE, and acknowledges it
  Leg Accept(const std::string& invite);
  std::string AcceptReInvite();

  // Whole steps.

  std::string Dial(std::string_view number = "200");  // gives the INVITE
  Leg PlaceCall() { return Accept(Dial()); }
  std::string DialSecond();  // holds the call first
  SignalOf<MrConfigReq> LastConfig();
  size_t CallCount();
  void ExpectNothingLeft();

  Neighbour& line_ = Script(APP_CC_SIP_PROCESS_ID);
  Neighbour& hl_me_ = Script(HL_ME_PROCESS_ID);
  Neighbour& media_ = Script(MR_MANAGE_PROCESS_ID);
  Ppid ppid_ = kNoPpid;
  uint8_t caps_ = 0;
  bool answers_paging_ = true;
  MrStatus channel_status_ = kMrSuccess;
  MrStatus session_status_ = kMrSuccess;
  HlMeResourceAllocateReq allocation_{};
  int channels_ = 0;
  int sessions_ = 0;
  std::optional<UdpPeer> peer_{std::in_place, kPeerPort};

 private:
  void ScriptMedia();
  void Send(const std::string& head, const std::string& body, const std::string& type);

  std::deque<std::string> inbox_;
  int serial_ = 0;
};

}  // namespace test
