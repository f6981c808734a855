// USER_DEVICE_BINDING, the process by which a person signs in at a handset that has no user, and out again.
//
// A name that the database knows takes that SIP user's access code. Any other name makes a new SIP user with
// what was typed, and the registrar decides: the user stays only if the registration succeeds.
#include "lib/qsf/log.h"
#include "proto/signal/app_ss.h"
#include "server/apps/apps.h"
#include "server/core/text.h"
#include "server/db/endpoints.h"
#include "server/db/users.h"

namespace db {
namespace {

// Runs anew for each prompt, as Ask starts the timer again.
constexpr auto kTypingTime = 120s;
constexpr auto kRegisterTime = 120s;
constexpr auto kReadingTime = 3s;

// The options of a prompt: 1, whether the input is shown, and its greatest length.
constexpr Octets<3> kOpenInput{1, 1, kMaxSipText};
constexpr Octets<3> kHiddenInput{1, 0, kMaxSipText};

constexpr std::string_view kYes = "1";

// Signing in goes from kAskName over kAskSecret and kRegistering to kShowOutcome, and signing out
// from kAskSignOut to kShowOutcome. A sign-in that cannot be bound skips kRegistering.
enum class Step { kAskName, kAskSecret, kRegistering, kAskSignOut, kShowOutcome };

struct Dialogue {
  Step step = Step::kAskName;
  bool is_open = true;  // a registration goes on after the handset has left the dialogue
  std::string name;
  UserId user = kNoUser;
  // Sent as the handle of the endpoint request and compared when the answer comes, so that a late
  // answer to an earlier attempt is not taken for this one.
  uint32_t attempt = 0;
  Timer timer;
};

struct SignIn {
  bool by_pin = false;
  uint32_t last_attempt = 0;
  std::map<Ppid, Dialogue> dialogues;
};

// Created at first use and never destroyed, so it does not depend on the order in which statics
// are torn down at exit.
SignIn& TheSignIn() {
  static SignIn* const sign_in = new SignIn;
  return *sign_in;
}

// The map keeps its entries in place, so the pointer holds while other dialogues come and go,
// until this one is erased or replaced.
Dialogue* FindDialogue(Ppid ppid) {
  const auto found = TheSignIn().dialogues.find(ppid);
  return found == TheSignIn().dialogues.end() ? nullptr : &found->second;
}

// One timer serves all steps; OnTimeout sees from `step` what its end means.
void Enter(Dialogue& dialogue, Step step, std::chrono::milliseconds patience) {
  dialogue.step = step;
  StartTimer(dialogue.timer, patience);
}

void Ask(Ppid ppid, Dialogue& dialogue, Step step, const char* prompt) {
  SendMsfAsciiStrReq(ppid, step == Step::kAskSecret ? kHiddenInput : kOpenInput,
                     Utf8ToDectString(Translate(prompt)));
  Enter(dialogue, step, kTypingTime);
}

void Show(Ppid ppid, const Dialogue& dialogue, const char* text) {
  if (dialogue.is_open) SendMsfDispReq(ppid, 0, Utf8ToDectString(Translate(text)));
}

// The dialogue is not closed here. The timer closes it after kReadingTime, so that the outcome can
// be read.
void Conclude(Ppid ppid, Dialogue& dialogue, const char* outcome) {
  Show(ppid, dialogue, outcome);
  Enter(dialogue, Step::kShowOutcome, kReadingTime);
}

// A user made by a sign-in is deleted, while one that was there before just loses the handset.
DbStatus SignOut(Ppid ppid) {
  const User* user = FindUserOf(ppid);
  return user && user->made_by_sign_in ? DeleteUser(db_get_UserId_PPID(ppid), kCauseSignedOut)
                                       : UnbindHandset(ppid);
}

// With a PIN, the SIP process finds the user's SIP name itself.
User NewUser(std::string_view typed_name, std::string_view secret) {
  const std::string name = DectToUtf8String(typed_name);
  const size_t at = name.find('@');
  // The local number is what was typed before the '@', cut to 24 characters. Typing "user7@pbx"
  // gives local number and SIP name "user7", domain "pbx" and the whole text as `auth_user`.
  // Without an '@', find gives npos and the minimum is kMaxText.
  User user{.local_no = std::string{typed_name.substr(0, std::min(typed_name.find('@'), kMaxText))},
            .line_type = kLineSip,
            .auth_user = name,
            .auth_password = DectToUtf8String(secret),
            .made_by_sign_in = true};
  user.standby_text = user.local_no;
  if (!TheSignIn().by_pin) user.sip_user_name = name.substr(0, at);
  if (!TheSignIn().by_pin && at != std::string::npos) user.sip_domain = name.substr(at + 1);
  return user;
}

// The user that is now bound to the handset, or kNoUser.
UserId BindUser(Ppid ppid, std::string_view name, std::string_view secret) {
  // A local number wins over a SIP user name. Just the second search needs UTF-8, in which the SIP
  // names are stored.
  UserId id = db_get_UserId_by_LocalNo(name);
  if (id == kNoUser) id = db_get_UserId_by_SipUserName(DectToUtf8String(name));
  if (id != kNoUser) {
    const User& known = *FindUser(id);
    // A user without an access code cannot be signed in to, whatever was typed. A known name that
    // fails here ends the attempt and does not go on to make a new user.
    if (!known.is_sip() || known.access_code.empty() || !db_check_AC(id, secret)) return kNoUser;
  }
  User user = id == kNoUser ? NewUser(name, secret) : *FindUser(id);
  // The binding is asked for by IPEI; OnSetup has made sure that the handset has one.
  user.ipei = db_get_device_IPEI(ppid);
  const Saved saved = SaveUser(id, std::move(user), 0);
  return saved.status == DbStatus::kOk ? saved.id : kNoUser;
}

void OnSecret(Ppid ppid, Dialogue& dialogue, std::string_view secret) {
  dialogue.user = BindUser(ppid, dialogue.name, secret);
  if (dialogue.user == kNoUser) return Conclude(ppid, dialogue, TranslatedLater("Sign-in failed"));
  dialogue.attempt = ++TheSignIn().last_attempt;
  // The user is stored and bound before the registrar has answered. OnResult undoes that if the
  // answer is bad.
  SendEndpointCreate(dialogue.user, kEndpointSignIn, kUserHandset, USER_DEVICE_BINDING_PROCESS_ID,
                     dialogue.attempt);
  Show(ppid, dialogue, TranslatedLater("Signing in"));
  Enter(dialogue, Step::kRegistering, kRegisterTime);
}

void OnResult(Ppid ppid, Dialogue& dialogue, uint32_t result) {
  // The texts are in the order of the result codes, and a code above kSignInFailed is treated as
  // that one.
  constexpr const char* kOutcomes[] = {TranslatedLater("Signed in"),
                                       TranslatedLater("Wrong user name or password"),
                                       TranslatedLater("No answer from the server"),
                                       TranslatedLater("Network error"), TranslatedLater("Sign-in failed")};
  LogMessage(kLogInfo, "Sign-in of user %d at PPID %d ended with result %u", dialogue.user, ppid, result);
  // The handset may have been given another user while the registration ran, and that binding must
  // stay.
  if (result != kSignInRegistered && db_get_UserId_PPID(ppid) == dialogue.user) SignOut(ppid);
  Conclude(ppid, dialogue, kOutcomes[std::min<uint32_t>(result, kSignInFailed)]);
}

// `dialogue` lives in the map, so it is gone after the erase and callers must not touch it again.
void End(Ppid ppid, const Dialogue& dialogue) {
  if (dialogue.is_open) SendMsfReleaseReq(ppid, 0);
  TheSignIn().dialogues.erase(ppid);
}

void OnTimeout(Ppid ppid) {
  Dialogue& dialogue = *FindDialogue(ppid);
  // Silence is handled as a result, so that the binding is undone here too.
  if (dialogue.step == Step::kRegistering) return OnResult(ppid, dialogue, kSignInNoAnswer);
  End(ppid, dialogue);
}

void OnSetup(Ppid ppid) {
  const Dialogue* earlier = FindDialogue(ppid);
  // A running registration must not be replaced: its result would find no dialogue, and the user
  // would stay bound even after a failure. In other steps the new dialogue takes the place of the
  // old one.
  if (!db_handset_login_enabled() || db_get_device_IPEI(ppid) == kNoIpei ||
      (earlier && earlier->step == Step::kRegistering)) {
    return SendMsfReleaseReq(ppid, 0);
  }
  Dialogue& dialogue = TheSignIn().dialogues[ppid] = {.timer = NewTimeout([ppid] { OnTimeout(ppid); })};
  SendMsfConnectRes(ppid);
  if (FindUserOf(ppid)) return Ask(ppid, dialogue, Step::kAskSignOut, TranslatedLater("Sign out? 1=Yes"));
  Ask(ppid, dialogue, Step::kAskName,
      TheSignIn().by_pin ? TranslatedLater("Extension") : TranslatedLater("User name"));
}

void OnText(Ppid ppid, Dialogue& dialogue, std::string_view text) {
  switch (dialogue.step) {
    case Step::kAskName:
      // An empty name ends the dialogue without a message, and at the sign-out prompt so does any
      // answer but "1".
      if (text.empty()) return End(ppid, dialogue);
      dialogue.name = text;
      return Ask(ppid, dialogue, Step::kAskSecret,
                 TheSignIn().by_pin ? TranslatedLater("PIN") : TranslatedLater("Password"));
    case Step::kAskSecret: return OnSecret(ppid, dialogue, text);
    case Step::kAskSignOut:
      if (text != kYes) return End(ppid, dialogue);
      return Conclude(ppid, dialogue,
                      SignOut(ppid) == DbStatus::kOk ? TranslatedLater("Signed out")
                                                     : TranslatedLater("Sign-out failed"));
    // Text that arrives in these steps answers no prompt and is ignored.
    case Step::kRegistering:
    case Step::kShowOutcome: return;
  }
}

// The end of every messaging dialogue is reported here, whoever owned it.
void OnMessaging(const Signal& signal) {
  const Ppid ppid = PmidToPpid(GetPpAddress(signal.header()));
  // Comes before the look-up, because a setup has no dialogue yet.
  if (signal.sub_event() == MSF_SETUP_ind) return OnSetup(ppid);
  Dialogue* dialogue = FindDialogue(ppid);
  if (!dialogue) return;
  if (signal.sub_event() == MSF_ASCII_STR_cfm && signal.As<MsfAsciiStrCfm>()) {
    OnText(ppid, *dialogue, wire::TextUpToNul(signal.Tail<MsfAsciiStrCfm>()));
  } else if (signal.sub_event() == MSF_RELEASE_ind) {
    // Set first, so that End does not send a release to a handset that has already left. A
    // registration keeps its dialogue until the result or the timeout.
    dialogue->is_open = false;
    if (dialogue->step != Step::kRegistering) End(ppid, *dialogue);
  }
}

void OnRegistered(const Signal& signal) {
  const auto* cfm = signal.As<EndpointCreateCfm>();
  if (!cfm) return;
  // The answer is matched by its attempt number. OnResult erases nothing from the map, so the loop
  // can go on, and it moves the dialogue out of kRegistering, so a repeated answer has no effect.
  for (auto& [ppid, dialogue] : TheSignIn().dialogues) {
    if (dialogue.step == Step::kRegistering && dialogue.attempt == cfm->handle)
      OnResult(ppid, dialogue, cfm->result);
  }
}

}  // namespace
}  // namespace db

void UserDeviceBindingSignalHandler(Signal signal) {
  const auto is = [&](Event event, SubEvent sub_event) {
    return signal.event() == event && signal.sub_event() == sub_event;
  };
  if (signal.event() == INITIALIZE_EVENT || signal.event() == TERMINATE_EVENT) return;
  if (signal.event() == APP_SS_PRIMITIVE) return db::OnMessaging(signal);
  if (is(APP_DB_PRIMITIVE, ENDPOINT_CREATE_cfm)) return db::OnRegistered(signal);
  if (!is(USER_DEVICE_BINDING_PRIMITIVE, PIN_SIGN_IN_ind)) {
    return LogSignalError(signal, "Unknown signal in UserDeviceBindingSignalHandler");
  }
  // The setting is looked up at each use, so it also applies to the prompts of a dialogue that is
  // already open.
  if (const auto* state = signal.As<PinSignInInd>()) db::TheSignIn().by_pin = state->enabled != 0;
}
