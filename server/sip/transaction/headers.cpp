/*
 * Builds the requests that go out and the headers they carry, and reads from received messages
 * what the handlers ask: which endpoint, which call, which SDP. The builders start from
 * SipNewMessage, set the method, fill in From, To, Call-ID and CSeq from the dialog or afresh, and
 * end with SipSetRouteAndVia. The method must be set early, since the later steps look at it to
 * choose their headers. A ppid that SipAddContact writes into our Contact comes back in the URI of
 * later requests, where SipFindEndpointOfRequest reads it. Branches and tags draw on two counters
 * that are plain globals without a lock.
 */
#include "server/sip/transaction/headers.h"

#include <charconv>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sipcall/call/call.h"

namespace sip {
namespace {

constexpr char kAllow[] =
    "OPTIONS, INVITE, ACK, CANCEL, BYE, SUBSCRIBE, NOTIFY, REFER, MESSAGE, PRACK, UPDATE, INFO";
constexpr char kUnknownHost[] = "0.0.0.0";  // the send path fills in the real one
constexpr char kPpidParameter[] = "slnk-ppid";
constexpr char kCucmModelTag[] = "+u.sip!model.ccm.cisco.com";
constexpr char kCucmDeviceNameTag[] = "+u.sip!devicename.ccm.cisco.com";
// The quotes belong to the value, just as the device name beside it goes through Quoted().
constexpr char kCucmModel[] = "\"36203\"";
constexpr size_t kMaxUserName = 63;
// The body itself is depth 0 and a multipart is opened while the depth is below 8, so at most nine
// levels are read, the outermost included.
constexpr int kMaxMultipartDepth = 8;

// Both counters wrap from 65535 to 0, so four hex digits hold any value. The random part keeps
// values apart after a wrap.
uint16_t branch_counter = 0;
uint16_t tag_counter = 0;

unsigned Random() { return static_cast<unsigned>(random()); }

// In lower-case hex, with zeros in front up to `digits`: the "%0*x" of printf, which costs far more.
void AppendHex(std::string& text, unsigned value, size_t digits = 1) {
  // Eight digits hold any 32-bit value, so to_chars cannot run out of room. It writes no
  // terminator, hence the length.
  char hex[8];
  const auto end = std::to_chars(std::begin(hex), std::end(hex), value, 16).ptr;
  const auto length = static_cast<size_t>(end - hex);
  // The test also guards the subtraction, which is unsigned and would wrap for a longer number.
  // The value 0x2a with four digits gives "002a".
  if (length < digits) text.append(digits - length, '0');
  text.append(hex, length);
}

// The identifiers that we make are bare hex, which oSIP's parser would take whole as the number.
void SetOwnCallId(osip_message_t& request, std::string_view call_id) {
  osip_call_id_init(&request.call_id);
  SetText(request.call_id->number, call_id);
}

void FillInDialogRequest(osip_message_t& request, osip_dialog_t& dialog) {
  // We are From and the peer is To, whoever began the dialog. The message frees its headers, so it
  // gets copies.
  request.from = Clone(dialog.local_uri).release();
  request.to = Clone(dialog.remote_uri).release();
  osip_message_set_call_id(&request, dialog.call_id);
  // An ACK repeats the number of the INVITE it confirms, so it takes the dialog's present number;
  // other methods ask for the next one.
  const uint32_t number = MethodOf(request) == "ACK" ? dialog.local_cseq : NextLocalCSeq(dialog);
  SipSetCSeq(request, std::to_string(number), MethodOf(request));
}

void FillInNewRequest(osip_message_t& request, SipEndpoint& endpoint, Address to) {
  request.from = SipEndpointNewFrom(endpoint).release();
  const std::string name = SipEndpointGetDisplayName(endpoint);
  if (!name.empty()) SetText(request.from->displayname, Quoted(name));
  // A request outside a dialog has a tag in From alone; the peer adds the one in To with its
  // response.
  AddParameter(request.from->gen_params, "tag", SipNewTag());
  if (Config().lync_mode) AddParameter(request.from->gen_params, "epid", SipEndpointGetEpid(endpoint));

  request.to = to.release();
  // This must come before the request URI is copied from To, or that copy would lack the scheme.
  if (request.to->url && !request.to->url->scheme) SetText(request.to->url->scheme, SipScheme());

  const bool is_register = MethodOf(request) == "REGISTER";
  // A REGISTER is addressed to the domain, without a user part; the user stands in To.
  request.req_uri =
      (is_register ? NewUri(SipScheme(), {}, SipEndpointGetDomain(endpoint)) : Clone(request.to->url))
          .release();
  // Successive REGISTERs of an endpoint share one Call-ID and count up its CSeq, which lets the
  // registrar put them in order. Other requests get fresh values for both.
  SetOwnCallId(request, is_register ? endpoint.register_call_id : SipNewCallId());
  SipSetCSeq(request, std::to_string(is_register ? ++endpoint.register_cseq : SipNewCSeq()),
             MethodOf(request));
}

// RFC 3261, 12.2.1.1.
void ApplyRouteSet(osip_message_t& request, const osip_dialog_t& dialog) {
  // The peer's Contact is where requests in the dialog go; until one is known, its address from
  // the dialog has to do.
  const bool has_contact = dialog.remote_contact_uri && dialog.remote_contact_uri->url;
  Uri target = Clone((has_contact ? dialog.remote_contact_uri : dialog.remote_uri)->url);
  ClearAddresses(request.routes);
  AppendAddresses(request.routes, dialog.route_set);

  auto* first = First<osip_route_t>(request.routes);
  // A first route without "lr" is a strict router, which expects its own URI as the request URI.
  // The real target then goes to the end of the routes. With routes p1, p2;lr and target bob, the
  // request goes to p1 and its routes are p2, bob.
  if (first && first->url && !Parameter(first->url->url_params, "lr")) {
    // Takes over the entry, since osip_list_remove unlinks it without freeing it. It must live
    // until its URL is copied below.
    const Address strict{first};
    osip_list_remove(&request.routes, 0);
    // The exchange hands the old target to the list and leaves the router's URL as the new target.
    osip_list_add(&request.routes, NewAddress(std::exchange(target, Clone(strict->url))).release(), -1);
  }
  // Holds the former request URI, if there was one, so that it is freed on return.
  const Uri replaced{std::exchange(request.req_uri, target.release())};
}

void AddRegisterTags(SipEndpoint& endpoint, osip_list_t& parameters) {
  if (Config().lync_mode) AddParameter(parameters, "proxy", "replace");
  // The two are alternatives: with CUCM interworking on, no "+sip.instance" is sent, even when
  // GRUU is on too.
  if (Config().cucm_interworking) {
    AddParameter(parameters, kCucmModelTag, kCucmModel);
    AddParameter(parameters, kCucmDeviceNameTag, Quoted(db_get_CucmDeviceName(endpoint.user_id)));
  } else if (Config().gruu) {
    AddParameter(parameters, "+sip.instance", SipInstanceParameter(endpoint));
  }
}

bool IsMultipart(const osip_content_type_t* type) {
  return type && EqualsIgnoreCase(Text(type->type), "multipart");
}

// For proxies that know no alternatives; a better description follows it.
bool IsFallbackPart(const osip_body_t& part) {
  if (!part.headers) return false;
  for (const auto* header : Elements<osip_header_t>(*part.headers)) {
    if (EqualsIgnoreCase(Text(header->hname), "Content-Disposition") &&
        TextAfter(Text(header->hvalue), "ms-proxy-2007fallback"))
      return true;
  }
  return false;
}

// oSIP splits only the body of a message, so the part is dressed up as one.
Message SplitMultipart(const osip_body_t& part) {
  // The content type is not tested for null here: the caller has been through IsMultipart, which
  // turns null down.
  const auto boundary = Parameter(part.content_type->gen_params, "boundary");
  if (!boundary || boundary->empty()) {
    LogMessage(kLogNotice, "Multipart body has no valid boundary parameter");
    return nullptr;
  }
  // The line break before an outer boundary counts as part of that boundary, so the inner closing
  // line may have lost its own; this puts one back. The Content-Length below includes it: 300
  // bytes are announced as 302.
  const std::string content = std::string{part.body, part.length} + "\r\n";
  Message parts = ParseMessage(Format("SIP/2.0 200 OK\r\nContent-Type: multipart/mixed;boundary=%s\r\n"
                                      "Content-Length: %zu\r\n\r\n",
                                      std::string{*boundary}.c_str(), content.size()) +
                               content);
  if (!parts) LogMessage(kLogNotice, "Failed to parse multipart body");
  return parts;
}

std::optional<std::string> SipGetSdpFromMultipart(const osip_list_t& parts, std::string_view bypass_id,
                                                  int depth) {
  // The first plain SDP is kept while the search goes on, because a gateway SDP with our bypass id
  // may still follow and wins over it. With id "A", a gateway part marked "A" is returned; with id
  // "B", the plain one is.
  std::optional<std::string> sdp;
  std::optional<std::string> gateway_sdp;
  for (const auto* part : Elements<osip_body_t>(parts)) {
    if (!part->body || IsFallbackPart(*part)) continue;
    const std::string_view content{part->body, part->length};
    if (IsContentType(part->content_type, "application/sdp")) {
      if (!sdp) sdp = content;
    } else if (IsContentType(part->content_type, "application/gw-sdp")) {
      // Without the test for an empty id, a part with an empty "x-bypassid" would match an
      // endpoint that has none.
      if (!gateway_sdp && !bypass_id.empty() &&
          Parameter(part->content_type->gen_params, "x-bypassid") == bypass_id)
        gateway_sdp = content;
    } else if (IsMultipart(part->content_type) && depth < kMaxMultipartDepth) {
      const Message inner = SplitMultipart(*part);
      // What a nested multipart yields is returned at once, even over a plain SDP found before it.
      // It is a copy, so it outlives `inner`. A part that cannot be parsed is skipped.
      if (auto found = inner ? SipGetSdpFromMultipart(inner->bodies, bypass_id, depth + 1) : std::nullopt)
        return found;
    }
  }
  if (!gateway_sdp) return sdp;
  LogMessage(kLogDebug, "Found GWsdp with matching MediaBypassId, Attempting mediabypass.");
  return gateway_sdp;
}

// Inside `dialog` when there is one, else to `to`.
Message BuildRequest(SipEndpoint& endpoint, std::string_view method, Address to, osip_dialog_t* dialog,
                     Contact contact) {
  Message request = SipNewMessage();
  // Comes first, because Supported, Contact, the request URI and CSeq all depend on the method.
  SetText(request->sip_method, method);
  SipAddSupported(endpoint, *request);
  if (contact == Contact::kWith) SipAddContact(endpoint, *request);
  if (dialog) {
    FillInDialogRequest(*request, *dialog);
  } else {
    FillInNewRequest(*request, endpoint, std::move(to));
  }
  // Comes last: in a dialog this is the step that sets the request URI.
  SipSetRouteAndVia(*request, dialog);
  return request;
}

}  // namespace

// RFC 3261 has a branch begin with this cookie to show that it is unique. The counter has a fixed
// width and stands before the random part, so different counts cannot give equal branches: count
// 26 and random 0x1f3c give "z9hG4bK001a1f3c".
std::string SipNewBranch() {
  constexpr std::string_view kMagicCookie = "z9hG4bK";
  std::string branch;
  branch.reserve(kMagicCookie.size() + 4 + 8);
  branch = kMagicCookie;
  AppendHex(branch, branch_counter++, 4);
  AppendHex(branch, Random());
  return branch;
}

// Here the counter stands at the end, so tags made within one round of 65536 differ in their last
// four digits, whatever the random part.
std::string SipNewTag() {
  std::string tag;
  AppendHex(tag, Random());
  AppendHex(tag, tag_counter++, 4);
  return tag;
}

std::string SipNewCallId() {
  constexpr int kWords = 4;
  std::string call_id;
  call_id.reserve(kWords * 8);
  // Each word is padded to eight digits, so the result has 32 characters.
  for (int word = 0; word < kWords; ++word) AppendHex(call_id, Random(), 8);
  return call_id;
}

// CSeq numbers must stay below 2^31, so the upper half is left for counting up.
uint32_t SipNewCSeq() { return Random() / 2 + 1; }

// A new branch makes the message a new transaction. The top Via must already exist, as
// SipSetRouteAndVia leaves it; the old branch goes first, or there would be two.
void SipRenewBranch(osip_message_t& message) {
  auto* via = First<osip_via_t>(message.vias);
  RemoveParameter(via->via_params, "branch");
  AddParameter(via->via_params, "branch", SipNewBranch());
}

void SipSetCSeq(osip_message_t& message, std::string_view number, std::string_view method) {
  // A CSeq that is already there is reused, so the function also serves to renumber a message.
  if (!message.cseq) osip_cseq_init(&message.cseq);
  SetText(message.cseq->number, number);
  SetText(message.cseq->method, method);
}

Message SipNewMessage() {
  osip_message_t* message = nullptr;
  osip_message_init(&message);
  SetText(message->sip_version, "SIP/2.0");
  AddHeader(*message, "Max-Forwards", std::to_string(Config().maxforwards));
  AddHeader(*message, "User-Agent", Config().user_agent);
  AddHeader(*message, "Allow", kAllow);
  return Message{message};
}

Message SipBuildRequest(SipEndpoint& endpoint, std::string_view method, const osip_to_t* to,
                        osip_dialog_t* dialog, Contact contact) {
  QSF_ASSERT(to || dialog);
  // The dialog wins: `to` is ignored when both are given.
  return BuildRequest(endpoint, method, dialog ? nullptr : Clone(to), dialog, contact);
}

Message SipBuildRequestToSelf(SipEndpoint& endpoint, std::string_view method, Contact contact) {
  // To gets an address of its own, apart from the one made for From, so the From tag does not show
  // up in it.
  return BuildRequest(endpoint, method, SipEndpointNewFrom(endpoint), nullptr, contact);
}

Message SipBuildOwnerlessRequest(std::string_view method, osip_dialog_t& dialog) {
  Message request = SipNewMessage();
  SetText(request->sip_method, method);
  FillInDialogRequest(*request, dialog);
  SipSetRouteAndVia(*request, &dialog);
  return request;
}

void SipSetRouteAndVia(osip_message_t& request, const osip_dialog_t* dialog) {
  if (dialog) ApplyRouteSet(request, *dialog);
  osip_via_t* via = nullptr;
  osip_via_init(&via);
  SetText(via->version, "2.0");
  SetText(via->protocol, ViaProtocol(Config().transport));
  SetText(via->host, kUnknownHost);
  SetText(via->port, "0");
  // Without a value, this asks the receiver to fill in the port the request came from and to
  // respond there (RFC 3581).
  AddParameter(via->via_params, "rport");
  AddParameter(via->via_params, "branch", SipNewBranch());
  // Position 0 puts it on top, where the first Via is looked for.
  osip_list_add(&request.vias, via, 0);
}

void SipAddSupported(const SipEndpoint& endpoint, osip_message_t& message) {
  // Empty stands for a response. An ACK gets no options, and of the responses just the 2xx do: 183
  // / 100 is 1, so a 183 goes without.
  const std::string_view request = IsRequest(message) ? MethodOf(message) : "";
  if (request == "ACK" || (request.empty() && message.status_code / 100 != 2)) return;

  const SipConfig& config = Config();
  const bool lync = config.lync_mode;
  const bool cucm = config.cucm_interworking;
  // MethodOf rather than `request`, so that the 2xx to an INVITE carries these two as well.
  const bool cucm_refer = cucm && (request == "REGISTER" || MethodOf(message) == "INVITE");
  // clang-format off
  const std::pair<const char*, bool> options[] = {
      {"replaces",                           true},
      {"100rel",                             true},
      {lync ? "gruu-10" : "gruu",            config.gruu},
      {"msrtc-event-categories",             lync && request == "REGISTER"},
      {"ms-userservices-state-notification", lync && request == "REGISTER"},
      {"ms-bypass",                          lync && request == "INVITE" && !endpoint.bypass_id.empty()},
      {"ms-dialog-route-set-update",         lync && (request == "INVITE" || request == "UPDATE")},
      {"ms-benotify",                        lync && request == "SUBSCRIBE"},
      {"ms-piggyback-first-notify",          lync && request == "SUBSCRIBE"},
      {"X-cisco-callinfo",                   cucm},
      {"X-cisco-serviceuri",                 cucm},
      {"norefersub",                         cucm_refer},
      {"extended-refer",                     cucm_refer},
      {"X-cisco-srtp-fallback",              cucm && config.media.srtp_enable && !config.media.srtp_required},
      {"X-cisco-sis-2.0.0",                  cucm},
      {"path",                               request == "REGISTER"},
  };
  // clang-format on
  for (const auto& [option, wanted] : options) {
    // Each option gets a Supported header of its own, not a place in one list.
    if (wanted) AddHeader(message, "Supported", option);
  }
}

void SipAddContact(SipEndpoint& endpoint, osip_message_t& message) {
  const bool is_register = IsRequest(message) && MethodOf(message) == "REGISTER";
  Address contact;
  // A REGISTER keeps the plain address even when a GRUU is known; other messages then use the
  // GRUU, which carries no ppid of ours.
  if (endpoint.gruu && !is_register) {
    contact = NewAddress(Clone(endpoint.gruu.get()));
  } else {
    contact = NewAddress(NewUri("sip", SipEndpointGetUserName(endpoint), kUnknownHost));
    // Goes into the URL, so that it returns in the request URI; the tags below describe the
    // registration and go behind the URL.
    AddParameter(contact->url->url_params, kPpidParameter, std::to_string(endpoint.ppid));
    if (is_register) AddRegisterTags(endpoint, contact->gen_params);
  }
  // ICE support is told in a REGISTER and in a response to OPTIONS, not in calls.
  const bool tells_features = is_register || (!IsRequest(message) && MethodOf(message) == "OPTIONS");
  if (tells_features && !Config().lync_mode && Config().media.ice_enable)
    AddParameter(contact->gen_params, "+sip.ice");
  osip_list_add(&message.contacts, contact.release(), -1);
}

void SipAddIdentity(const SipEndpoint& endpoint, osip_message_t& message) {
  if (!Config().rfc3325) return;
  const std::string name = SipEndpointGetDisplayName(endpoint);
  std::string value = name.empty() ? "" : Quoted(name) + ' ';
  // Just the URI of our From; the display name has been put in front. The result looks like "Desk
  // 12" <sip:12@host>, with the Lync line as a second entry if there is one.
  value += '<' + UriOf(SipEndpointNewFrom(endpoint).get()) + '>';
  if (endpoint.lync_presence && !endpoint.lync_presence->line.empty())
    value += ", <" + endpoint.lync_presence->line + '>';
  // In RFC 3325, the asserted header states an identity as a fact, while the preferred one asks
  // the proxy to use it.
  AddHeader(message, Config().lync_trusted ? "P-Asserted-Identity" : "P-Preferred-Identity", value);
}

std::string SipInstanceParameter(SipEndpoint& endpoint) {
  constexpr std::string_view kOpen = "\"<urn:uuid:";
  constexpr std::string_view kClose = ">\"";
  constexpr size_t kUuidLength = 36;
  std::string parameter;
  // 11 + 36 + 2 characters, so that the appends need not grow the string.
  parameter.reserve(kOpen.size() + kUuidLength + kClose.size());
  parameter.append(kOpen);
  SipEndpointAppendInstanceId(endpoint, parameter);
  return parameter.append(kClose);
}

Address SipGetAssertedIdentity(const osip_message_t& message) {
  // An asserted identity settles the matter: Remote-Party-ID is not tried after it, and its
  // privacy parameter plays no part.
  if (const auto asserted = Header(message, "p-asserted-identity")) return ParseAddress(*asserted);
  const auto remote_party = Header(message, "remote-party-id");
  Address identity = remote_party ? ParseAddress(*remote_party) : nullptr;
  if (!identity) return nullptr;
  const std::string privacy = ToLower(Parameter(identity->gen_params, "privacy").value_or(""));
  // "name" hides the display name, "uri" the user, and "full" both; another value or none leaves
  // the identity as it came.
  if (privacy == "full" || privacy == "name") SetText(identity->displayname, {});
  if ((privacy == "full" || privacy == "uri") && identity->url->username)
    SetText(identity->url->username, "anonymous");
  return identity;
}

// A user without a handset registers with kNoPpid, which names nobody.
SipEndpoint* SipFindEndpointOfRequest(const osip_message_t& request) {
  const std::string_view parameter = Parameter(request.req_uri->url_params, kPpidParameter).value_or("");
  const auto ppid = static_cast<Ppid>(LeadingNumber(parameter));
  // A ppid that is given but unknown is not looked up again by number. The user part counts when
  // the parameter is missing, empty or kNoPpid.
  if (!parameter.empty() && ppid != kNoPpid) return SipEndpointFindByPpid(ppid);
  const std::string_view user = Text(request.req_uri->username);
  // Cuts at the first ';' or after 63 characters, whichever comes first: "1234;phone-context=x"
  // gives "1234". Without a ';', find returns npos and the limit applies.
  return user.empty() ? nullptr
                      : SipEndpointFindByNumber(user.substr(0, std::min(user.find(';'), kMaxUserName)));
}

SipCall* SipFindCallByDialog(const SipEndpoint& endpoint, const osip_message_t& request) {
  for (SipCall* call : endpoint.calls()) {
    // The order matters: local_tag is read once MatchesAsUas has accepted the dialog. The To tag
    // must then be the very one we gave.
    if (MatchesAsUas(call->dialog.get(), request) && TagOf(request.to) == Text(call->dialog->local_tag))
      return call;
  }
  return nullptr;
}

CallAndDialog SipFindCallByAnyDialog(const SipEndpoint& endpoint, const osip_message_t& request) {
  // The main dialogs of all calls are tried before any early one, so an early dialog cannot hide a
  // full match in a later call.
  if (SipCall* call = SipFindCallByDialog(endpoint, request)) return {call, call->dialog.get()};
  for (SipCall* call : endpoint.calls()) {
    for (const SipEarlyDialog& early : call->early_dialogs) {
      if (MatchesAsUas(early.dialog.get(), request)) return {call, early.dialog.get()};
    }
  }
  return {};
}

bool SipSupportedHas(const osip_message_t& message, std::string_view option) {
  // "k" is the short form of Supported.
  for (const char* name : {"supported", "k", "require"}) {  // what it requires, it supports
    for (const std::string_view value : HeaderValues(message, name)) {
      for (const std::string_view listed : Split(value, ',')) {
        if (EqualsIgnoreCase(Trim(listed), option)) return true;
      }
    }
  }
  return false;
}

bool SipHasDialogParameters(const osip_message_t& message) {
  const auto* contact = First<osip_contact_t>(message.contacts);
  // A request may lack the To tag, since the first one of a dialog has none yet; a response must
  // have it.
  if (contact && contact->url && message.call_id && !TagOf(message.from).empty() &&
      (IsRequest(message) || !TagOf(message.to).empty()))
    return true;
  // Provisional and failure responses may well lack these, so they are turned down without a log
  // entry.
  if (IsRequest(message) || message.status_code == SIP_OK)
    SipLogMessage(&message, kLogNotice, "Missing dialog parameters");
  return false;
}

std::optional<std::string> SipGetSdpBody(const osip_message_t& message, std::string_view bypass_id) {
  const osip_content_type_t* type = message.content_type;
  // No Content-Type counts as no body. Callers must tell this empty string from nullopt, which
  // means a body that is no use as SDP.
  if (!type) return "";
  if (IsMultipart(type)) return SipGetSdpFromMultipart(message.bodies, bypass_id, 0);
  const bool is_sdp = IsContentType(type, "application/sdp") || IsContentType(type, "application/gw-sdp");
  // An SDP type with nothing behind it gives nullopt, not the empty string. A lone gateway SDP is
  // taken without comparing its bypass id.
  if (!is_sdp || BodyOf(message).empty()) return std::nullopt;
  return std::string{BodyOf(message)};
}

}  // namespace sip
