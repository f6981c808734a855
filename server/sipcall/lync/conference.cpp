// Joining a Lync conference as a Lync client does: the invitation names the focus, the CCCP INVITE adds the
// user to it, the conference information names the audio-video unit, and the media call goes there.
#include <expat.h>

#include <memory>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/responses.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/call/media_requests.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/xml_path.h"

namespace sip {
namespace {

constexpr char kConferenceSource[] = "lyncconf";
constexpr char kCccpType[] = "application/cccp+xml";
constexpr char kCccpExtensionsNs[] = "http://schemas.microsoft.com/rtc/2005/08/cccpextensions";
constexpr char kConfInfoExtensionsNs[] = "http://schemas.microsoft.com/rtc/2005/08/confinfoextensions";
constexpr char kConfInfo2008Ns[] = "http://schemas.microsoft.com/rtc/2008/12/confinfoextensions";
constexpr char kAudioVideo[] = "audio-video";
constexpr char kEntryPath[] = "conference-info.conference-description.conf-uris.entry";

constexpr size_t kMaxElementPath = 255;
constexpr size_t kMaxEntryUri = 1023;
constexpr size_t kMaxEntryPurpose = 31;

void SetState(LyncConf& conference, LyncConfState state, const char* caller = __builtin_FUNCTION(),
              int line = __builtin_LINE()) {
  LyncConfSetState(conference, state, {kConferenceSource, caller, line});
}

std::string CccpAddUser(SipEndpoint& endpoint, std::string_view focus) {
  const std::string to = XmlEscape(focus);
  const std::string from = XmlEscape(SipEndpointGetAor(endpoint));
  const std::string instance = XmlEscape(SipEndpointGetInstanceId(endpoint));
  return Format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<request xmlns=\"urn:ietf:params:xml:ns:cccp\" xmlns:mscp=\"%s\" C3PVersion=\"1\" to=\"%s\" "
      "from=\"%s\" "
      "requestId=\"0\">\r\n"
      "  <addUser>\r\n"
      "    <conferenceKeys confEntity=\"%s\"/>\r\n"
      "    <ci:user xmlns:ci=\"urn:ietf:params:xml:ns:conference-info\" entity=\"%s\">\r\n"
      "      <ci:roles>\r\n"
      "        <ci:entry>attendee</ci:entry>\r\n"
      "      </ci:roles>\r\n"
      "      <ci:endpoint xmlns:msci=\"%s\" entity=\"{%s}\">\r\n"
      "        <msci:clientInfo>\r\n"
      "          <cis:separator xmlns:cis=\"urn:ietf:params:xml:ns:conference-info-separator\"/>\r\n"
      "          <msci2:lobby-capable xmlns:msci2=\"%s\">false</msci2:lobby-capable>\r\n"
      "        </msci:clientInfo>\r\n"
      "      </ci:endpoint>\r\n"
      "    </ci:user>\r\n"
      "  </addUser>\r\n"
      "</request>\r\n",
      kCccpExtensionsNs, to.c_str(), from.c_str(), to.c_str(), from.c_str(), kConfInfoExtensionsNs,
      instance.c_str(), kConfInfo2008Ns);
}

// Walks the conference information for the first entry whose purpose is audio-video.
struct ConferenceInfoParse {
  XML_Parser parser = nullptr;
  std::string path;  // of the open elements, dotted
  size_t depth = 0;  // goes on counting when the path is full
  std::vector<size_t> marks;
  bool found = false;
  std::string uri;
  std::string purpose;
  std::string* text = nullptr;  // the child of the entry whose text is being read
  size_t text_limit = 0;
};

std::string_view LocalName(const char* name) {
  const std::string_view full{name};
  const size_t colon = full.rfind(':');
  return colon == full.npos ? full : full.substr(colon + 1);
}

void ConferenceInfoStart(void* data, const char* name, const char**) {
  auto& parse = *static_cast<ConferenceInfoParse*>(data);
  parse.marks.push_back(parse.path.size());
  const std::string_view local = LocalName(name);
  if (parse.path.size() + 1 + local.size() <= kMaxElementPath) {
    if (!parse.path.empty()) parse.path += '.';
    parse.path += local;
  }
  parse.text = nullptr;
  if (parse.path == kEntryPath) {
    parse.uri.clear();
    parse.purpose.clear();
  } else if (parse.path == std::string{kEntryPath} + ".uri") {
    parse.text = &parse.uri;
    parse.text_limit = kMaxEntryUri;
  } else if (parse.path == std::string{kEntryPath} + ".purpose") {
    parse.text = &parse.purpose;
    parse.text_limit = kMaxEntryPurpose;
  }
}

void ConferenceInfoText(void* data, const char* text, int length) {
  auto& parse = *static_cast<ConferenceInfoParse*>(data);
  if (!parse.text) return;
  const size_t room = parse.text_limit - std::min(parse.text_limit, parse.text->size());
  parse.text->append(text, std::min(room, static_cast<size_t>(length)));
}

void ConferenceInfoEnd(void* data, const char*) {
  auto& parse = *static_cast<ConferenceInfoParse*>(data);
  parse.text = nullptr;
  if (parse.path == kEntryPath && EqualsIgnoreCase(parse.purpose, kAudioVideo)) {
    parse.found = true;
    XML_StopParser(parse.parser, XML_FALSE);
  }
  if (!parse.marks.empty()) {
    parse.path.resize(parse.marks.back());
    parse.marks.pop_back();
  }
}

void PlaceMediaCall(SipEndpoint& endpoint, LyncConf& conference, std::string_view uri) {
  if (SipCall* invitation = endpoint.second_call) {
    SendBye(*invitation);
    SipCallDelete(invitation);
  }
  endpoint.second_call = endpoint.active_call;
  SipCall& media = SipCallCreate(endpoint, true, NewAddress(ParseUri(uri)));
  endpoint.active_call = &media;
  SendResourceSessionNewReq(media);
  SipCallSetState(media, SipCallState::SetupOutgoing, {kConferenceSource});
  SetState(conference, LyncConfState::LyncConfInviteMediaPending);
}

}  // namespace

std::optional<std::string> FindAudioVideoUri(std::string_view body) {
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser{XML_ParserCreate("UTF-8"),
                                                                            XML_ParserFree};
  if (!parser) return std::nullopt;
  ConferenceInfoParse parse{.parser = parser.get()};
  XML_SetUserData(parser.get(), &parse);
  XML_SetElementHandler(parser.get(), ConferenceInfoStart, ConferenceInfoEnd);
  XML_SetCharacterDataHandler(parser.get(), ConferenceInfoText);
  XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE);
  if (!parse.found) return std::nullopt;
  return parse.uri;
}

LyncConfInvitation LyncConfParseInvitation(std::string_view body) {
  LyncConfInvitation invitation;
  XmlPathParse(body, {{"Conferencing.focus-uri", invitation.focus},
                      {"Conferencing.audio.@available", invitation.audio}});
  return invitation;
}

bool LyncConfRecvInvite(SipEndpoint& endpoint, TransactionId transaction, std::string_view body) {
  auto [focus, audio] = LyncConfParseInvitation(body);
  // The focus is where the CCCP INVITE goes: one that is not a SIP URI cannot be joined.
  if (!focus || !IsSipUri(ParseUri(*focus).get())) {
    LogMessage(kLogNotice, "Conference failed to extract focus uri");
    SendResponse(transaction, nullptr, SIP_BAD_REQUEST);
    return false;
  }
  if (!audio || !EqualsIgnoreCase(*audio, "true")) {
    SendResponse(transaction, nullptr, SIP_NOT_ACCEPTABLE_HERE);
    return false;
  }
  endpoint.conference = LyncConf{.state = LyncConfState::LyncConfSetupPending, .focus = std::move(*focus)};
  SendResponse(transaction, nullptr, SIP_TRYING);
  return true;
}

void LyncConfSendCCCPInvite(SipCall& call) {
  SipEndpoint& endpoint = *call.endpoint;
  const auto* conference = std::get_if<LyncConf>(&endpoint.conference);
  if (!conference) return;
  call.other_party = NewAddress(ParseUri(conference->focus));
  SendInvite(call, {}, {{.content_type = kCccpType, .content = CccpAddUser(endpoint, conference->focus)}});
}

void LyncConfRecvInviteCCCPOk(SipCall& call) {
  SendAck(call);
  call.transaction = kNoTransaction;
  SipCallSetState(call, SipCallState::ActiveCall, {kConferenceSource});
  SipEndpoint& endpoint = *call.endpoint;
  SendSubscribe(endpoint, {.to = call.other_party.get(), .event = "conference"});
  if (auto* conference = std::get_if<LyncConf>(&endpoint.conference))
    SetState(*conference, LyncConfState::LyncConfNotifyWait);
}

void LyncConfRecvConferenceNotify(SipEndpoint& endpoint, std::string_view body) {
  auto* conference = std::get_if<LyncConf>(&endpoint.conference);
  if (!conference || conference->state != LyncConfState::LyncConfNotifyWait) return;
  const std::optional<std::string> uri = FindAudioVideoUri(body);
  if (!uri || !IsSipUri(ParseUri(*uri).get()) || !endpoint.active_call)
    return LogMessage(kLogNotice, "Conference failed to extract audio-video uri");
  PlaceMediaCall(endpoint, *conference, *uri);
}

}  // namespace sip
