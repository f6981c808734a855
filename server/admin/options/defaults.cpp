// Restarting the system on request, and putting groups of settings back to their defaults.
#include "lib/qsf/file.h"
#include "proto/signal/system_option.h"
#include "server/admin/analog/analog.h"
#include "server/admin/options/requests.h"
#include "server/admin/scm/scm.h"
#include "server/apps/call_settings.h"
#include "server/core/statistics.h"
#include "server/rfp/rfp.h"

namespace admin {
namespace {

constexpr int kPhases = 4;
constexpr auto kStepGap = 200ms;
constexpr std::chrono::milliseconds kLongestPause = 4s;

void RemoveSubscriptions() { RemoveFile("/bp_data/db/subscriptions.dat"); }

void RemoveUsersAndDevices() {
  for (const std::string name : {"users.dat", "users_ext.dat", "devices.dat"})
    RemoveFile("/bp_data/db/" + name);
  for (const std::string& name : ListDirectory("/data/db/cache")) RemoveFile("/data/db/cache/" + name);
}

void ResetSerialPort() {
  ConfigUnset(kSioPasswordKey);
  ConfigClear("RS232.shelf1.card0.port1.*");
  system_option_settings().sio_password.clear();
  SendSioPasswordChangedInd();
}

void ResetLinePrefix() {
  ConfigUnset("system_event.outgoing_line_prefix");
  init_outgoing_line_prefix();
}

void ResetRinging() {
  store_ringing_mode(true);
  set_min_ringing_time(kDefaultRingingTime);
  ConfigSetInt(kMinRingingTimeKey, kDefaultRingingTime);
}

void ResetNetwork() {
  ConfigClear("network.*");
  SetFactoryAddress();
}

void ResetCompanyAndEmail() {
  auto request = ToShelf(kMasterShelf, NewSignal<AdminDefaultsReq>());
  request->what = AdminDefaultsReq::kCompanyAndEmail;
  SendSignal(std::move(request), ADMIN_PROCESS_ID);
}

enum Effect { kAtOnce, kAfterRestart };

struct Action {
  int phase;  // and the request's flag byte
  int bit;
  std::chrono::milliseconds pause;
  Effect effect;
  const char* trace;
  void (*run)();
};

// clang-format off
constexpr Action kActions[] = {
    {0, 0, 3000ms, kAfterRestart, "Erasing all DECT subscriptions",                      RemoveSubscriptions},
    {0, 1, 3000ms, kAfterRestart, "Erasing all users and devices",                       RemoveUsersAndDevices},
    {1, 0,  200ms, kAtOnce,       "Set default DECT Security (0x07)",                    [] { SetAuthCall(kDefaultAuthCall); }},
    {1, 1,  200ms, kAtOnce,       "Set default Encryption of DECT voice calls (None)",   [] { SetEncryptVoiceData(0); }},
    {1, 2,  200ms, kAtOnce,       "Set default Internal switching (only DECT2DECT calls routed internally)",
                                                                                         [] { SetInternalSwitchingPermits(0); }},
    {1, 3,  200ms, kAtOnce,       "Set default Internal Clip and Presentation text for analogue calls (on)",
                                                                                         [] { SetInternalClipPresentationAb(true); }},
    {1, 4,  200ms, kAtOnce,       "Set default Subscription allowed (wildcard)",         [] { ConfigSetInt(kSubscriptionAllowedKey, kSubscriptionWildcard); }},
    {1, 5,  400ms, kAtOnce,       "Set default SIO password (none)",                     ResetSerialPort},
    {1, 6,  200ms, kAtOnce,       "Set default Outgoing line prefix (none)",             ResetLinePrefix},
    {1, 7,  200ms, kAtOnce,       "Set default Messaging between handsets (off)",        [] { ConfigSetBool(kMsfBetweenPpKey, false); }},
    {2, 0,  200ms, kAtOnce,       "Set default Block calls (allow)",                     [] { SendBlockCallsToIwu(false); }},
    {2, 1,  200ms, kAtOnce,       "Set default Ringing mode Analogue interface(exchange, 500 ms)", ResetRinging},
    {2, 2,  200ms, kAtOnce,       "Set default Feature codes SIP",                       [] { ConfigClear("feature_codes.*"); }},
    {2, 3,  200ms, kAtOnce,       "Set default Handset show system time (on)",           [] { SetSendDateTime(true); }},
    {3, 0, 2000ms, kAfterRestart, "Set default Network and NTP",                         ResetNetwork},
    {3, 1, 2000ms, kAfterRestart, "Set default web login",                               [] { RemoveFile("/bp_data/.htpasswd"); }},
    {3, 2, 3000ms, kAtOnce,       "Set default Analogue line settings ",                 ResetAbConfigToDefaults},
    {3, 3,  200ms, kAfterRestart, "Set default SIP Configuration ",                      [] { ConfigClear("sip.*"); }},
    {3, 4,  200ms, kAtOnce,       "Set default Corporate Phonebook",                     [] { ConfigClear("phonebook.*"); }},
    {3, 5, 3000ms, kAtOnce,       "Set default company info and E-mail info",            ResetCompanyAndEmail},
};
// clang-format on

struct DefaultsProcedure {
  EmdOrigin client;
  Octets<kPhases> flags;
  int phase = 0;
  bool restart_needed = false;
  Timer timer;
};

std::optional<DefaultsProcedure> procedure;

void SendSystemDefaultCfm(const EmdOrigin& client, DefaultsStatus status, int later_phases = 0) {
  Tell(client, SYSTEM_DEFAULT_CFM, wire::Writer{}.u8(static_cast<int>(status) + later_phases));
}

bool RestartMustWait() {
  if (IsRfpUpdateInProgress())
    TracePrint(0, " ", "RFP update is in progress you can not restart the server\n");
  return IsRfpUpdateInProgress();
}

void End() {
  SendSystemDefaultCfm(procedure->client, DefaultsStatus::kFinished);
  procedure.reset();
}

// The record stays, so that nothing new begins in the last seconds.
void Restart() {
  SendSystemDefaultCfm(procedure->client, DefaultsStatus::kPhasesDone);
  if (RestartMustWait()) return End();
  RequestSystemRestart(" \"SIO\" RESTART after system default");
  SendSystemDefaultCfm(procedure->client, DefaultsStatus::kRestarting);
}

void Finish() {
  SendSystemDefaultCfm(procedure->client, DefaultsStatus::kPhasesDone);
  if (!procedure->restart_needed) {
    TracePrint(0, " ", "Default procedure finished\n");
    return End();
  }
  TracePrint(0, " ", "Wait 4 seconds before restart\n");
  procedure->timer = NewTimeout(Restart, kLongestPause + kStepGap);
}

void RunPhase() {
  const int phase = procedure->phase++;
  std::chrono::milliseconds pause{};
  for (const Action& action : kActions) {
    if (action.phase != phase || !(procedure->flags[phase] >> action.bit & 1)) continue;
    TracePrint(0, " ", "%s\n", action.trace);
    action.run();
    pause += action.pause;
    procedure->restart_needed |= action.effect == kAfterRestart;
  }
  if (pause > 0ms) SendSystemDefaultCfm(procedure->client, DefaultsStatus::kFirstPhaseActed, phase);
  procedure->timer =
      NewTimeout(procedure->phase < kPhases ? RunPhase : Finish, std::min(pause, kLongestPause) + kStepGap);
}

void RestartWhen(RestartMode mode, const char* what) {
  SetRestartMode(mode);
  TracePrint(0, " ", "\"SIO\" event: SYSTEM_RESTART_REQ received; %s\n", what);
  CheckIdleSystemRestart();
}

}  // namespace

void SystemRestartReq(Request request) {
  if (RestartMustWait()) return;
  if (request.payload.empty())
    return RequestSystemRestart(" \"SIO\" event: SYSTEM_RESTART_REQ received; without argument - so NOW");
  switch (const auto mode = static_cast<RestartMode>(request.payload[0])) {
    case RestartMode::kNone:
      return RequestSystemRestart(" \"SIO\" event: SYSTEM_RESTART_REQ received; with argument NOW");
    case RestartMode::kWhenIdle:
      return RestartWhen(mode, "wait for corvanix DECT server to be idle (No voice, no MSF calls).");
    case RestartMode::kWhenNoVoiceCall:
      return RestartWhen(mode, "wait for voice calls to be release corvanix DECT server.");
    case RestartMode::kWhenNoVoiceCallBlocked:
      SendBlockCallsToIwu(true);
      return RestartWhen(mode, "block calls and for active voice calls to be released. ");
  }
  TracePrint(0, " ",
             "\"SIO\" event: SYSTEM_RESTART_REQ received with unknown argument - command ignored! \n");
}

void SystemDefaultReq(Request request) {
  if (procedure) return SendSystemDefaultCfm(request.origin, DefaultsStatus::kAlreadyRunning);
  // Flags that are cut short read as none at all.
  procedure = {.client = request.origin,
               .flags = wire::Reader{request.payload}.record<Octets<kPhases>>(),
               .timer = NewTimeout(RunPhase, kStepGap)};
}

}  // namespace admin
