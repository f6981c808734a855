// The partner handsets' own messages: an application opens a dialogue with one, exchanges messages with it
// in both directions and ends it, and every release of such a dialogue is told in their own form.
#include "server/apps/messaging/oem.h"

#include <string>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "server/apps/messaging/emd/indications.h"
#include "server/apps/messaging/emd/requests.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/apps/messaging/release.h"
#include "server/apps/messaging/switches.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

using enum SsState;

// Runs the partner handsets' message dialogue between an application and a handset. Three request
// handlers act on, ignore or refuse a request according to the dialogue's state and leave the
// outcome's wording in request.name; three other functions tell the application of the handset's
// set-up, messages and release. The flag css_mode links the two sides: opening such a dialogue or
// receiving one of its messages sets it, and an instance's release is reported in this form only
// while it is set. Where a handler ends a dialogue, giving up the instance is its last use of it.
constexpr uint8_t kCssGroup = 0;     // the OEM type of these messages
constexpr size_t kCssMessageAt = 4;  // 0x7F, length, code, OEM type
constexpr uint8_t kFastRelease = 1;

bool OemTrace() { return Switches().oem_trace; }

// The handset's message, in hexadecimal and as far as it reads, as characters.
void TraceCss(const SsInstance& instance, ByteView css) {
  std::string hex;
  // As wide as the fixed words that precede the hexadecimal in the first trace line, so that each
  // character stands below its octet.
  std::string chars(18, ' ');
  for (const uint8_t octet : css) {
    hex += Format("%02X ", octet);
    const bool readable = (octet >= 'A' && octet <= 'z') || (octet >= '0' && octet <= '9');
    // Three columns for each octet, as in the hexadecimal line: 41 07 42 shows A and B with the
    // place between them left blank.
    chars += readable ? Format(" %c ", octet) : std::string(3, ' ');
  }
  // An empty message has no code to look up. 0xFF lies beyond the names and gives "Unknown".
  TracePrint(3, "p", instance.ppid, "Okni MSG from PP: %s (%s)\n", hex.c_str(),
             CssMsgName(css.empty() ? 0xFF : css[0]));
  TracePrint(3, "p", instance.ppid, "%s \n", chars.c_str());
}

// A request that finds no dialogue to act in is answered at once.
void RefuseUnconnected(EmdRequest& request, const char* trace, const char* name) {
  // Printed through "%s", so a percent sign in the text would not be taken for a format.
  if (OemTrace()) TracePrint(3, "p", request.instance->ppid, "%s", trace);
  // Must come before the next call, which sends nothing for an instance whose flag is clear.
  request.instance->css_mode = true;
  // With an instance given, the answer goes to its owner and the request's signal is not read.
  SendMesReleaseInd(request.instance, &request.signal, kSsNotConnectedReason);
  request.name = name;
  ReleaseFAppSsInstance(request.instance);
}

}  // namespace

// The code is the index, so the order of the names is their meaning: 0 is "CSSMsgPpReq", 5 is
// "CSSListenInPpReq" and 11 is the last. A name put in between would shift those behind it, and
// codes from 12 up are unknown.
const char* CssMsgName(uint8_t code) {
  static constexpr const char* kNames[] = {
      "CSSMsgPpReq",        "CSSMsgPpCfm",        "CSSMsgForwardPpInd",        "CSSMsgPpInd",
      "CSSMsgPpRes",        "CSSListenInPpReq",   "CSSMsgFollowMeStatusPpInd", "CSSMsgFollowMeStatusPpCfm",
      "CSSPreProgMsgPpInd", "CSSPreProgMsgPpRes", "CSSMsgForwardPpRes",        "CSSListenIndPpCfm",
  };
  return code < std::size(kNames) ? kNames[code] : "Unknown";
}

void MesSetupReqHandler(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (OemTrace())
    TracePrint(3, "p", instance.ppid, "MesSetupReq rec. in state %s\n", StateName(instance.state));
  switch (instance.state) {
    case Null:
      SendSsSetupPrim(instance.pmid, 0);
      StartSsTimer(instance, kResponseTimer, kResponseTime);
      // Marks the dialogue as one of these, so that its end is reported by SendMesReleaseInd.
      instance.css_mode = true;
      instance.state = IncPending;
      AddMsfEventToStatistics(instance.ppid, MsfEventType::kMesSetupReq);
      request.name = "MesSetupReq";
      return;
    // Nothing about the dialogue changes in these states: no second set-up is sent, and the timer
    // and css_mode stay as they are.
    case IncPending:
    case OutgSsPresent:
    case Connected:
    case OutgPending:
      TracePrint(3, "p", instance.ppid, "PP already in connection - MesSetupReq is ignored \n");
      request.name = "MesSetupReq, connection already exist";
      return;
    // The edit's dialogue is taken over without a new set-up. It becomes one of these dialogues,
    // goes back to IncPending and waits under the response timer.
    case IncNVMpending:
    case IncNVMconnected:
      if (OemTrace()) TracePrint(3, "p", instance.ppid, "MesSetupReq rec, PP busy updating NVM!\n");
      instance.css_mode = true;
      instance.state = IncPending;
      StartSsTimer(instance, kResponseTimer, kResponseTime);
      request.name = "MesSetupReq, connection already exist";
      return;
    default: request.name = "MesSetupReq, but PP is busy"; return;
  }
}

void MesFacilityReqHandler(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  if (OemTrace())
    TracePrint(3, "p", instance.ppid, "MesFacilityReq rec. in state %s\n", StateName(instance.state));
  switch (instance.state) {
    case Null:
      return RefuseUnconnected(request,
                               "PP is not connected or incoming pending state - MesFacilityReq is ignored \n",
                               "MesFacilityReq, but no connection to PP");
    case IncPending:
    case OutgSsPresent:
    case OutgPending:
      // The application's first message makes the dialogue Connected, whichever side opened it;
      // later ones enter at the case below.
      instance.state = Connected;
      if (OemTrace()) TracePrint(3, "p", instance.ppid, "State changed to Connected\n");
      [[fallthrough]];
    case Connected:
      SendMesFacilityReq(instance, request.fields);
      AddMsfEventToStatistics(instance.ppid, MsfEventType::kMesFacilityReq);
      request.name = "MesFacilityReq";
      return;
    case IncNVMpending:
    case IncNVMconnected:
      // The edit goes on undisturbed. Nothing is sent to the application from here.
      request.name = "MesFacilityReq, but PP is busy with other activities";
      if (OemTrace()) {
        TracePrint(3, "p", instance.ppid,
                   "MesFacilityReq rec, PP busy updating NVM! - please wait a few seconds\n");
      }
      return;
    default:
      if (OemTrace())
        TracePrint(3, "p", instance.ppid, "MesFacilityReq rec in unknown state and will be ignored\n");
      request.name = "MesFacilityReq, but PP is busy with something else";
      return;
  }
}

void MesReleaseReqHandler(EmdRequest& request) {
  SsInstance& instance = *request.instance;
  // A request without fields is an ordinary release. The size test has to come first, as there may
  // be no octet to read.
  const bool fast = !request.fields.empty() && request.fields[0] == kFastRelease;
  if (OemTrace())
    TracePrint(3, "p", instance.ppid, "MesReleaseReq rec. in state %s\n", StateName(instance.state));
  switch (instance.state) {
    case Null:
      return RefuseUnconnected(request, "PP is not connected state - MesReleaseReq is ignored \n",
                               "MesReleaseReq, but PP is not connected");
    // The handset's own dialogue outlives the request: no release is sent and the instance is
    // kept.
    case OutgPending:
      request.name = "MesReleaseReq, but PP have started an outgoing messages";
      if (OemTrace()) {
        TracePrint(3, "p", instance.ppid, "PP is in %s - MesReleaseReq is ignored \n",
                   StateName(instance.state));
      }
      return;
    case IncNVMpending:
    case IncNVMconnected:
      if (OemTrace()) TracePrint(3, "p", instance.ppid, "MesReleaseReq rec, PP busy updating NVM! \n");
      // Unlike a message, a release also ends a running edit.
      [[fallthrough]];
    case IncPending:
    case OutgSsPresent:
    case Connected:
      SendSsReleasePrim(instance, kSsNormalReason, fast);
      request.name = fast ? "MesReleaseReq (Fast)" : "MesReleaseReq";
      // Needs the instance, so it precedes the release that follows.
      AddMsfEventToStatistics(instance.ppid, MsfEventType::kMesReleaseReq);
      return ReleaseFAppSsInstance(request.instance);
    default:
      request.name = "MesReleaseReq, but PP is busy with other activities";
      if (OemTrace())
        TracePrint(3, "p", instance.ppid, "MesReleaseReq rec in unknown state and will be ignored\n");
      return;
  }
}

bool SendMesSetupInd(SsInstance& instance) {
  // Nothing has been changed or sent at this point, so the caller can still treat the set-up as an
  // ordinary one.
  if (db_is_not_listed_handset(instance.ppid)) return false;
  // A dialogue that the handset begins has no owner yet. The messages and the release that follow
  // go to whatever process the owner holds by then.
  instance.owner.process = 0;
  SendToApplication(instance, 0, MesSetupInd, wire::Writer{}.text(instance.line_local_no).view());
  if (OemTrace()) {
    TracePrint(3, "p", instance.ppid, "MesSetupInd received from %s \n", instance.line_local_no.c_str());
  }
  instance.css_mode = true;
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kMesSetupInd);
  return true;
}

void SendDrellMesFacilityInd(SsInstance& instance, ByteView entry) {
  // The OEM type is the fourth octet, so a shorter entry cannot be told apart.
  if (entry.size() < kCssMessageAt) {
    if (OemTrace()) {
      TracePrint(2, "p", instance.ppid, "%s called but no special OEM Iwu2Iwu (DN: %s) \n", __func__,
                 instance.line_local_no.c_str());
    }
    return;
  }
  // The length covers the code and the OEM type too. Lengths of 0 and 1 give an empty message
  // instead of wrapping around.
  const size_t length = entry[1] >= 2 ? entry[1] - 2u : 0;
  // A length of 6 announces four octets of message, but an entry of seven octets in all yields
  // only three.
  const ByteView css = entry.subspan(kCssMessageAt, std::min(length, entry.size() - kCssMessageAt));
  // Traced ahead of the type check, so messages of other OEM types show up as well.
  if (OemTrace()) TraceCss(instance, css);
  if (entry[3] != kCssGroup) {
    if (OemTrace()) {
      TracePrint(2, "p", instance.ppid, "%s called but special OEM Iwu2Iwu is not Okni (DN: %s) \n", __func__,
                 instance.line_local_no.c_str());
    }
    return;
  }
  wire::Writer payload;
  payload.text(instance.line_local_no).bytes(css);
  SendToApplication(instance, instance.owner.process, MesFacilityInd, payload.view());
  if (OemTrace()) {
    TracePrint(3, "p", instance.ppid, "MesFacilityInd received from %s \n", instance.line_local_no.c_str());
  }
  // A message alone is enough to mark the dialogue, even when no set-up of this kind came before
  // it.
  instance.css_mode = true;
  AddMsfEventToStatistics(instance.ppid, MsfEventType::kMesFacilityInd);
}

bool SendMesReleaseInd(SsInstance* instance, const Signal* request, uint8_t reason) {
  // Leaves the instance untouched, so the caller can go on to the ordinary indication.
  if (instance && !instance->css_mode) return false;
  const uint8_t code = Dect2MsfReleaseReason(reason);
  if (instance) {
    // Keeps the translated code, the same value that the application is sent, and not the reason
    // passed in.
    instance->release_reason = code;
    AddMsfEventToStatistics(instance->ppid, MsfEventType::kMesReleaseInd, false, false, code);
    SendToApplication(*instance, instance->owner.process, MesReleaseInd,
                      wire::Writer{}.text(instance->line_local_no).u8(code).view());
    if (OemTrace()) {
      TracePrint(3, "p", instance->ppid, "MesReleaseInd received from %s, reason 0x%02X \n",
                 instance->line_local_no.c_str(), code);
    }
    return true;
  }
  // Without an instance only the request can say whom to answer, so a missing or unreadable one
  // also gives false and nothing is sent.
  if (!request) return false;
  const auto message = ReadEmdSignal(*request);
  if (!message) return false;
  wire::Reader in{message->payload};
  // The local number leads the request's payload. It is cut to kMaxLocalNo before it goes back in
  // the answer.
  const std::string local_no{in.text().substr(0, kMaxLocalNo)};
  Signal ind = NewEmdSignal(MsfEvent, MesReleaseInd, wire::Writer{}.text(local_no).u8(code).view());
  CopyEmdHeader(ind, *request);
  // No instance means no known handset, so the event is counted without one.
  AddMsfEventToStatistics(kNoPpid, MsfEventType::kMesReleaseInd, false, false, code);
  SendSignal(std::move(ind), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
  if (OemTrace())
    TracePrint(3, "", "MesReleaseInd received from %s, reason 0x%02X \n", local_no.c_str(), code);
  return true;
}

}  // namespace app_ss
