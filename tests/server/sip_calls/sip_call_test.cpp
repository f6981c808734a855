/*
 * Drives the SIP process from both ends and answers for the processes around it. The constructor
 * writes the settings and installs the handlers, and Boot then starts the server, so a test
 * changes keys in between. The handlers take their answers from members such as channel_status_,
 * which a test sets before the request comes. Handset primitives go in through Up and SIP text
 * through Send, while Sent and Expect read the peer's side from inbox_. A Leg carries the dialog
 * from one request to the next, and the counts of channels and sessions let ExpectNothingLeft
 * check the end of a test.
 */
#include "tests/server/sip_calls/sip_call_test.h"

#include "proto/signal/iwu.h"
#include "proto/signal/sip.h"
#include "server/core/process_table.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

constexpr ProcessId kSip = PROTOCOL_HANDLER_PROCESS_ID;
// The port has to be kPeerPort, where peer_ listens, because a Contact names the target for later
// requests in the dialog.
constexpr char kContact[] = "Contact: <sip:peer@127.0.0.1:5070>\r\n";

// Component 1 gets port 58000 and component 2 gets 58001.
MrIceCandidate HostCandidate(uint32_t component) {
  MrIceCandidate candidate{};
  candidate.foundation = "1";
  candidate.component = component;
  candidate.address = SockAddr::FromIpv4(0xC0A80001, static_cast<uint16_t>(57999 + component));
  return candidate;
}

std::string Copied(const std::string& message, std::initializer_list<const char*> names) {
  std::string lines;
  // The parentheses make a string first, as two plain character pointers cannot be added.
  for (const char* name : names) lines += name + (": " + HeaderOf(message, name)) + "\r\n";
  return lines;
}

// A first INVITE has no tag in To, so the peer adds its own; a re-INVITE already carries it and
// must keep just that one. Reply and Accept both use this, so the response and the Leg agree.
std::string PeerTo(const std::string& request) {
  const std::string to = HeaderOf(request, "To");
  return Contains(to, "tag=") ? to : to + ";tag=peer";
}

}  // namespace

std::string Sdp(std::string_view media) {
  // The counter runs on through the whole test program, so the version seen in one test depends on
  // what ran before it.
  static int version = 0;
  return Format("v=0\r\no=- 1 %d IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n", ++version)
      .append(media);
}

SipCallTest::SipCallTest() {
  ConfigSetString("sip.defaultdomain", "example.com");
  ConfigSetString("sip.proxy.domain", kLoopback);
  ConfigSetInt("sip.proxy.port", kPeerPort);
  ScriptMedia();
  line_.On(LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_req, [this](Signal request) {
    // Without a confirmation the request stays open, which lets a test see what happens while
    // paging goes unanswered.
    if (!answers_paging_) return;
    Signal cfm = NewSignal(kLinkReserved);
    cfm.header().Address = request.header().Address;
    SendSignal(std::move(cfm), kSip, LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm);
  });
}

void SipCallTest::ScriptMedia() {
  hl_me_.On(HL_ME_PRIMITIVE, HL_ME_RESOURCE_ALLOCATE_req, [this](Signal request) {
    allocation_ = *request.As<HlMeResourceAllocateReq>();
    auto cfm = NewSignal<HlMeResourceAllocateCfm>();
    cfm->ppid = allocation_.ppid;
    cfm->status = channel_status_;
    cfm->lid = 7;
    cfm->codecs = allocation_.codecs;
    // Adds 1 only for a successful allocation, since a refused channel has nothing to release.
    channels_ += channel_status_ == kMrSuccess;
    SendSignal(std::move(cfm), kSip);
  });
  media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_RELEASE_req, [this](Signal) {
    // The last channel takes its sessions with it, so they need not be freed singly. A session
    // freed after that would bring the count to -1 and fail ExpectNothingLeft.
    if (--channels_ == 0) sessions_ = 0;
  });
  media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SESSION_NEW_req, [this](Signal signal) {
    const MrSessionNewReq& request = *signal.As<MrSessionNewReq>();
    auto cfm = NewSignal<MrSessionNewCfm>();
    cfm->context = request.context;
    cfm->session = request.session;
    cfm->status = session_status_;
    cfm->ice.enabled = request.ice.enabled;
    cfm->ice.ufrag = cfm->ice.pwd = "ours";
    for (const uint32_t component : {1, 2})
      cfm->ice.candidates[cfm->ice.candidate_count++] = HostCandidate(component);
    // Counted whatever session_status_ says, so a refused session must be freed too, or go with
    // the last channel.
    ++sessions_;
    SendSignal(std::move(cfm), kSip);
  });
  media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_COMPLETE_req, [](Signal signal) {
    const MrCompleteReq& request = *signal.As<MrCompleteReq>();
    auto cfm = NewSignal<MrCompleteCfm>();
    cfm->context = request.context;
    cfm->session = request.session;
    cfm->local = cfm->remote = {HostCandidate(1), HostCandidate(2)};
    SendSignal(std::move(cfm), kSip);
  });
  media_.On(MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_SESSION_FREE_req, [this](Signal request) {
    auto cfm = NewSignal<MrSessionFreeCfm>();
    cfm->context = request.As<MrSessionFreeReq>()->context;
    --sessions_;
    SendSignal(std::move(cfm), kSip);
  });
}

void SipCallTest::Boot() { Boot({.local_no = "101", .line_type = kLineSip}); }

void SipCallTest::Boot(const db::User& user) {
  RegisterServerProcesses({kSip, APP_DB_PROCESS_ID, DIST_PROCESS_ID});
  Start();
  ppid_ = AddUser(user);
  Settle();
  const ProcessScope scope{kSip};
  // The server may have made the endpoint for the new user by now; a second one must not be
  // created.
  if (!sip::SipEndpointFind(ppid_)) sip::SipEndpointCreate(ppid_);
}

// The user must exist. After a deletion use SipEndpointFind, as ExpectNothingLeft does.
sip::SipEndpoint& SipCallTest::endpoint() const { return *sip::SipEndpointFind(ppid_); }

// PbxCcRelease serves as the carrier for any event that needs one byte or none: the alerting in
// PickUp goes out as one with cause 0.
void SipCallTest::Up(SubEvent sub_event, uint8_t value) {
  Up<PbxCcRelease>(sub_event, [&](PbxCcRelease& primitive) { primitive.cause = value; });
}

void SipCallTest::OffHook() {
  Up<PbxCcSetup>(PBX_CC_SETUP_prim, [&](PbxCcSetup& setup) { setup.ng_capability = caps_; });
}

void SipCallTest::Keys(std::string_view keys) {
  Up<PbxCcInfo>(PBX_CC_INFO_prim, [&](PbxCcInfo& info) { info.text = keys; });
}

void SipCallTest::NgNumber(SubEvent sub_event, std::string_view number) {
  Up<PbxNgNumber>(sub_event, [&](PbxNgNumber& primitive) { primitive.number = number; });
}

void SipCallTest::PickUp() {
  Up(PBX_CC_ALERTING_prim);
  Up<PbxCcConnect>(PBX_CC_CONNECT_prim, [&](PbxCcConnect& connect) { connect.ng_capability = caps_; });
}

// Empties the queue and keeps the last text, so a second call gives an empty string unless
// something new was shown.
std::string SipCallTest::Display() {
  std::string shown;
  while (const Signal signal = Down(PBX_CC_INFO_prim))
    shown = Format("%d %s", signal.As<PbxCcInfo>()->signal, signal.As<PbxCcInfo>()->text.str().c_str());
  return shown;
}

std::string SipCallTest::Sent(std::string_view start) {
  Settle();
  while (const auto datagram = peer_->Receive(kNoWait)) inbox_.push_back(datagram->bytes);
  const auto found = std::ranges::find_if(inbox_, [&](const auto& text) { return text.starts_with(start); });
  if (found == inbox_.end()) return {};
  // Has to be a copy: erasing while comparing with an element of inbox_ itself would pull the text
  // away. Messages that did not match stay queued for later calls.
  const std::string message = *found;
  std::erase(inbox_, message);  // with its retransmissions
  return message;
}

std::string SipCallTest::Expect(std::string_view start) {
  const std::string message = Sent(start);
  if (!message.empty()) return message;
  std::string others;
  for (const std::string& other : inbox_) others += "\n" + Between(other, "", "\r\n");
  // Throws instead of noting a failure, because the callers go on to parse the message.
  throw std::runtime_error{"the peer got no " + std::string{start} + ", only:" + others};
}

// The head must end with a line break but without the blank line, which follows Content-Length
// here.
void SipCallTest::Send(const std::string& head, const std::string& body, const std::string& type) {
  const std::string content = body.empty() ? "" : "Content-Type: " + type + "\r\n";
  peer_->Send(head + content + Format("Content-Length: %zu\r\n\r\n", body.size()) + body, sip::kSipPort);
  Settle();
}

void SipCallTest::Reply(const std::string& request, std::string_view status, const std::string& sdp) {
  Send("SIP/2.0 " + std::string{status} + "\r\n" + Copied(request, {"Via", "From", "Call-ID", "CSeq"}) +
           "To: " + PeerTo(request) + "\r\n" + kContact,
       sdp, "application/sdp");
}

void SipCallTest::Request(Leg& leg, const std::string& method, const std::string& headers,
                          const std::string& body, const std::string& type) {
  // An ACK repeats the number of its INVITE and other requests take the next: INVITE 1, ACK 1, BYE
  // 2.
  const int cseq =
      method == "ACK" ? static_cast<int>(LeadingNumber(HeaderOf(leg.invite, "CSeq"))) : ++leg.cseq;
  const std::string head = Format(
      "%s sip:101@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK%d\r\n"
      "From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %d %s\r\n%s",
      method.c_str(), ++serial_, leg.from.c_str(), leg.to.c_str(), leg.call_id.c_str(), cseq, method.c_str(),
      kContact);
  // Kept without the extra headers and the body, for the number of the ACK and for Cancel.
  if (method == "INVITE") leg.invite = head;
  Send(head + headers, body, type);
}

void SipCallTest::Cancel(const Leg& leg, const std::string& headers) {
  // Changes the method in both the request line and CSeq. The branch and the number stay, and by
  // these a CANCEL finds its INVITE.
  Send(ReplaceAll(leg.invite, "INVITE", "CANCEL") + headers, "", "");
}

Leg SipCallTest::NewLeg() {
  // The serial also numbers the branches: the first leg is leg1 and its INVITE has branch
  // z9hG4bK2. To has no tag until ExpectOk learns it.
  return {Format("leg%d", ++serial_), "\"Bo\" <sip:300@example.com>;tag=peer", "<sip:101@example.com>"};
}

Leg SipCallTest::Invite(const std::string& sdp, const std::string& headers) {
  Leg leg = NewLeg();
  Request(leg, "INVITE", headers, sdp);
  return leg;
}

std::string SipCallTest::ExpectOk(Leg& leg, const std::string& ack_sdp) {
  std::string ok;
  while (HeaderOf(ok, "CSeq") != HeaderOf(leg.invite, "CSeq")) ok = Expect("SIP/2.0 200");
  leg.to = HeaderOf(ok, "To");
  Request(leg, "ACK", "", ack_sdp);
  return ok;
}

Leg SipCallTest::Accept(const std::string& invite) {
  Reply(invite, "200 OK", Sdp());
  Expect("ACK");
  // The sides swap, because the peer now sends: its tagged To becomes From, and the caller's From
  // becomes To.
  return {HeaderOf(invite, "Call-ID"), PeerTo(invite), HeaderOf(invite, "From")};
}

std::string SipCallTest::AcceptReInvite() {
  const std::string invite = Expect("INVITE");
  Accept(invite);
  return invite;
}

std::string SipCallTest::Dial(std::string_view number) {
  OffHook();
  Keys(number);
  return Expect("INVITE");
}

std::string SipCallTest::DialSecond() {
  // Recall puts the first call on hold by a re-INVITE, which has to be accepted before the new
  // number is dialled.
  Keys(kRecall);
  AcceptReInvite();
  Keys("400");
  Advance(4s);
  return Expect("INVITE sip:400@");
}

SignalOf<MrConfigReq> SipCallTest::LastConfig() {
  SignalOf<MrConfigReq> last = NewSignal<MrConfigReq>();
  while (auto next = media_.Take<MrConfigReq>()) last = std::move(next);
  return last;
}

// Asks the SIP process itself, in the role of the admin process, so the count does not depend on
// the test's own bookkeeping.
size_t SipCallTest::CallCount() {
  auto request = NewSignal<SipListReq>();
  request->answer_to = ADMIN_PROCESS_ID;
  Neighbour& tool = Script(ADMIN_PROCESS_ID);
  tool.Send(std::move(request), kSip, PROTOCOL_HANDLER_PRIMITIVE, SIP_CALL_LIST_req);
  return tool.Take<SipCallListCfm>()->count;
}

void SipCallTest::ExpectNothingLeft() {
  EXPECT_EQ(CallCount(), 0U);
  EXPECT_EQ(channels_, 0);
  EXPECT_EQ(sessions_, 0);
  // A test may have deleted the user, and then there is no state to check.
  if (const sip::SipEndpoint* user = sip::SipEndpointFind(ppid_)) {
    EXPECT_STREQ(SipEndpointStateName(user->state), "Idle");
  }
  EXPECT_FALSE(Logged("unexpected state"));
}

}  // namespace test
