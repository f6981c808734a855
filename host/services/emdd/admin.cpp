// The administration process: it starts the e-mail reports, by a client's request and by the clock, asks the
// media-resource cards for remote access, and takes the notices that the server gives the administration.
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/config.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/settings.h"
#include "proto/signal/identities.h"
#include "proto/signal/mr_card.h"
#include "proto/signal/system_option.h"

namespace emdd {
namespace {

// ADMIN_PRIMITIVE between the administration and the report generator: {be32 status, be32 value}.
constexpr SubEvent SCM_SEND_EMAIL_ind = 0;
constexpr SubEvent SCM_SEND_EMAIL_res = 1;

struct EmailReply {
  SignalHeader header;
  be32 status;
  be32 value;
};

constexpr char kMailTimingKey[] = "installation.email.mail_timing";

struct Administration {
  Timer mail_timer;
  ConfigSubscription mail_timing;
  // The clients that asked a card for remote access, by the card's shelf and slot, each until its answer
  // comes or the web command has given up waiting for it.
  struct RemoteAccess {
    EmdOrigin client;
    Timer forget;
  };
  std::map<std::pair<uint8_t, uint8_t>, RemoteAccess> remote_access;
} administration;

// The report generator answers the process that asked, and keeps the rest of its origin: the client's.
EmdOrigin AsAdministration(EmdOrigin client) {
  client.process = ADMIN_PROCESS_ID;
  return client;
}

void StartMail(const EmdOrigin& on_behalf_of) {
  Signal start = NewSignal();
  SetOrigin(start, on_behalf_of);
  SendSignal(std::move(start), FILE_GEN_PROCESS_ID, ADMIN_PRIMITIVE, SCM_SEND_EMAIL_ind);
}

void OnMailReply(const Signal& signal) {
  const auto* reply = signal.As<EmailReply>();
  if (!reply) return;
  EmdOrigin client = GetOrigin(signal);
  // A timed mail was nobody's request: all clients hear how it went.
  client.process = client.card_type == kUnset ? kUnset : APP_EMD_PROCESS_ID;
  const uint8_t status = reply->status;
  Deliver({SystemOptionsEvent, EMAIL_REPORT_STATUS_IND, wire::Writer{}.u8(status).view(), client});
}

// The sending interval of the e-mail reports: days, or for the highest codes hours and minutes.
std::chrono::minutes MailInterval(int code) {
  using std::chrono::hours;
  using std::chrono::minutes;
  switch (code) {
    case 0: return minutes{0};
    case 250: return minutes{10};
    case 251: return minutes{20};
    case 252: return hours{1};
    case 253: return hours{3};
    case 254: return hours{6};
    case 255: return hours{12};
    default: return hours{24} * code;
  }
}

void ScheduleMail(int code) {
  const std::chrono::minutes interval = MailInterval(code);
  if (interval.count() <= 0) return DeleteTimer(administration.mail_timer);
  administration.mail_timer = NewTimeout(
      [] {
        StartMail(EmdOrigin{.process = ADMIN_PROCESS_ID});
        StartTimer(administration.mail_timer);
      },
      interval);
}

// --- Remote access to a media-resource card

constexpr auto kRemoteAccessAnswerTime = 5s;  // as long as the web command waits for the answer
constexpr uint8_t kRemoteAccessFailed = 1;
constexpr uint8_t kRemoteAccessInvalid = 2;

void AskForRemoteAccess(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t method = in.u8();
  const uint8_t enable = in.u8();
  const uint8_t shelf = in.u8();
  const uint8_t card = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  if ((method != kRemoteAccessSsh && method != kRemoteAccessLogging) || shelf < 1 || shelf > kMaxShelves ||
      card > kSlotsPerShelf) {
    return Answer(request, REMOTE_ACCESS_CFM, wire::Writer{}.u8(kRemoteAccessInvalid).view());
  }
  if (card == 0) return AccessShelfCpu(request, false);
  const std::pair place{shelf, card};
  administration.remote_access[place] = {
      request.origin,
      NewTimeout([place] { administration.remote_access.erase(place); }, kRemoteAccessAnswerTime)};
  auto ask = NewSignal<CardRemoteAccessReq>();
  ask->header.DstShelfNo = shelf == OwnShelf() ? kUnknownShelf : shelf;
  ask->header.DstCardNo = card;
  ask->start = enable ? 1 : 0;
  ask->type = method;
  SendSignal(std::move(ask), QAP_IF_MR_PROCESS_ID);
}

void OnRemoteAccessCfm(const Signal& signal) {
  const auto* cfm = signal.As<CardRemoteAccessCfm>();
  if (!cfm) return;
  const auto found =
      administration.remote_access.find({signal.header().OrgSrcShelfNo, signal.header().OrgSrcCardNo});
  if (found == administration.remote_access.end()) return;
  Deliver({AdminOptionsEvent, REMOTE_ACCESS_CFM,
           wire::Writer{}.u8(cfm->status ? kRemoteAccessFailed : 0).view(), found->second.client});
  administration.remote_access.erase(found);
}

void OnAdminPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case SCM_SEND_EMAIL_res: return OnMailReply(signal);
    case ADMIN_DEFAULTS_req: {
      const auto* request = signal.As<AdminDefaultsReq>();
      if (request && request->what == AdminDefaultsReq::kCompanyAndEmail) ResetInstallationInfo();
      return;
    }
    case ADMIN_REBOOT_req:
      // A card asks to be started again; on a PC nobody powers it.
      return LogMessage(kLogNotice, "Card %d/%d asks for a reboot", signal.header().OrgSrcShelfNo,
                        signal.header().OrgSrcCardNo);
    default: return LogSignalError(signal, "Unexpected signal");
  }
}

void Initialize() {
  administration.mail_timing = ConfigSubscribe(
      kMailTimingKey, [](std::string_view, std::string_view value) { ScheduleMail(ConfigParseInt(value)); });
  ScheduleMail(ConfigGetInt(kMailTimingKey, 0));
}

}  // namespace

void SendEmailReport(const EmdMessage& request) { StartMail(AsAdministration(request.origin)); }

void AskCardForRemoteAccess(const EmdMessage& request) { AskForRemoteAccess(request); }

void AdminSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return Initialize();
    case TERMINATE_EVENT: return;
    case ADMIN_PRIMITIVE: return OnAdminPrimitive(signal);
    case SYSTEM_OPTION_PRIMITIVE:
      if (signal.sub_event() == CARD_REMOTE_ACCESS_cfm) return OnRemoteAccessCfm(signal);
      return;
    // What the server tells the administration for its records: the sync counters of the IP base stations
    // were cleared, a master handset was replaced.
    case RFP_MANAGE_PRIMITIVE:
    case APP_DB_PRIMITIVE: return;
    default: return LogSignalError(signal, "Unexpected signal");
  }
}

}  // namespace emdd
