// The configuration client: the mirror of the daemon's keys, the writes on their way, and the subscriptions.
#include "lib/qsf/config.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "lib/qsf/blocking_call.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "lib/qsf/unix_socket.h"

namespace {

constexpr auto kFirstSnapshotTimeout = 5s;
constexpr std::chrono::milliseconds kFirstRetry = 100ms;
constexpr std::chrono::milliseconds kLongestRetry = 2s;

// Reads are answered from mirror_ without asking the daemon. Writes change mirror_ at once, then
// go to the daemon and wait in unconfirmed_ until it acknowledges them. Whatever the daemon
// reports has these waiting writes applied on top again, so a program keeps seeing its own last
// word. Callbacks run later from the loop, in the process that registered them.
class Client {
 public:
  Client();

  std::optional<std::string> Get(std::string_view key) const;
  bool Write(ConfigChange change);
  uint32_t Subscribe(std::string_view pattern, ConfigCallback callback);
  void Unsubscribe(uint32_t id) { subscribers_.erase(id); }
  void WhenStored(std::function<void()> done);

 private:
  struct Subscriber {
    std::string pattern;
    ConfigCallback callback;
    ProcessId process;
  };
  struct StoreWaiter {
    uint64_t question;  // the one whose answer covers the waiter's writes; 0 while none is asked
    std::function<void()> done;
    ProcessId process;
  };

  void Attach(Fd socket);
  void Reconnect();
  void RetryLater();
  void OnFrame(const Frame& frame);
  void OnSnapshot(ConfigKeys keys);
  void OnForeignChange(const ConfigChange& change);
  void ReplayUnconfirmed();
  void Announce(const std::string& key, const std::string& value);
  void AskWhetherStored();
  void OnStored();

  ConfigKeys mirror_;
  std::deque<ConfigChange> unconfirmed_;  // own writes that the daemon has not acknowledged, oldest first
  std::map<uint32_t, Subscriber> subscribers_;
  uint32_t last_subscriber_ = 0;
  std::vector<StoreWaiter> store_waiters_;
  uint64_t questions_asked_ = 0;  // on this connection to the daemon
  uint64_t questions_answered_ = 0;
  bool holds_unstored_ = false;  // the daemon has own writes in force that are not on its disk
  Stream daemon_;
  Timer retry_ = NewTimeout([this] { Reconnect(); });
  std::chrono::milliseconds retry_interval_ = kFirstRetry;
};

// Never destroyed, so that a subscription may outlive main().
Client& TheClient() {
  static Client* const client = new Client;
  return *client;
}

// The only time that a program waits for the daemon: its first read must see the stored values.
Client::Client() {
  Fd socket = ConnectAbstractSocket(kConfigSocketName, SOCK_STREAM);
  std::optional<Bytes> snapshot;
  if (socket) {
    // CallAndWait reads nothing past the snapshot, so frames that follow it are still in the
    // socket when the Stream takes over.
    snapshot = CallAndWait(socket.get(), MakeFrame(CONFIG_SNAPSHOT_req), CONFIG_SNAPSHOT_cfm,
                           kMaxConfigSnapshotLength, kFirstSnapshotTimeout);
  }
  if (!snapshot) {
    LogMessage(kLogInfo, "No configuration daemon: going by the defaults until there is one");
    RetryLater();
    return;
  }
  mirror_ = DecodeConfigSnapshot(*snapshot);
  Attach(std::move(socket));
}

void Client::Attach(Fd socket) {
  const auto on_end = [this](StreamEnd end) {
    LogMessage(kLogWarning, "Lost the configuration daemon: %s", end.text());
    // What it held and had not stored may be gone with it, so no one is told that it is on disk.
    if (holds_unstored_) store_waiters_.clear();
    holds_unstored_ = false;
    RetryLater();
  };
  daemon_ = Stream{
      std::move(socket),
      {.name = "configuration",
       .on_data = ReceiveFrames(kMaxConfigSnapshotLength, [this](const Frame& frame) { OnFrame(frame); }),
       .on_end = on_end}};
}

// The order matters: the snapshot is asked for first, then the waiting writes go out, and the
// question whether all is stored comes last, so that its answer covers those writes.
void Client::Reconnect() {
  Fd socket = ConnectAbstractSocket(kConfigSocketName, SOCK_STREAM);
  if (!socket) return RetryLater();
  // Write also comes here directly, while the timer may still run; left running, it would connect
  // a second time.
  SuspendTimer(retry_);
  Attach(std::move(socket));
  daemon_.Send(MakeFrame(CONFIG_SNAPSHOT_req));
  for (const ConfigChange& change : unconfirmed_) daemon_.Send(EncodeConfigChange(change));
  // The answers to questions asked of the lost connection will not come.
  questions_asked_ = questions_answered_ = 0;
  for (StoreWaiter& waiter : store_waiters_) waiter.question = 0;
  if (!store_waiters_.empty()) AskWhetherStored();
}

void Client::RetryLater() {
  // A running timer is left alone, so writes made while the daemon is away neither put off the
  // next try nor lengthen the wait.
  if (IsTimerRunning(retry_)) return;
  StartTimer(retry_, retry_interval_);
  // The waits are 100 ms, then 200, 400, 800, 1600 and from there on 2000.
  retry_interval_ = std::min(2 * retry_interval_, kLongestRetry);
}

void Client::OnFrame(const Frame& frame) {
  if (frame.type == CONFIG_SNAPSHOT_cfm) {
    // The wait is reset by a snapshot, not by the mere connection, so a daemon that accepts and
    // then fails is tried at growing intervals.
    retry_interval_ = kFirstRetry;
    OnSnapshot(DecodeConfigSnapshot(frame.body));
  } else if (frame.type == CONFIG_CHANGE_cfm && !unconfirmed_.empty()) {
    // Confirmations are matched by order alone: each stands for the oldest waiting write, so
    // unconfirmed_ must keep the order of sending.
    unconfirmed_.pop_front();
    // A body of the single byte 1 means that nothing is left to store; anything else counts as not
    // yet on disk.
    holds_unstored_ = frame.body.size() != 1 || frame.body[0] != 1;
  } else if (frame.type == CONFIG_STORED_cfm && questions_answered_ < questions_asked_) {
    ++questions_answered_;
    holds_unstored_ = false;
    OnStored();
  } else if (const std::optional<ConfigChange> change = DecodeConfigChange(frame)) {
    OnForeignChange(*change);
  } else {
    LogMessage(kLogError, "Dropped a bad message of type %u from the configuration daemon", frame.type);
  }
}

// After a time without the daemon: subscribers hear of what has changed meanwhile.
void Client::OnSnapshot(ConfigKeys keys) {
  const ConfigKeys before = std::exchange(mirror_, std::move(keys));
  ReplayUnconfirmed();
  for (const auto& [key, value] : mirror_) {
    const auto old = before.find(key);
    if (old == before.end() || old->second != value) Announce(key, value);
  }
}

// Compares what Get gives before the change and after the replay. If x=5 of our own still waits
// and another program sets x=7, the mirror ends at 5 again and no one is called. A removal is not
// announced.
void Client::OnForeignChange(const ConfigChange& change) {
  const std::optional<std::string> before = Get(change.key);
  ApplyConfigChange(mirror_, change);
  ReplayUnconfirmed();
  const std::optional<std::string> after = Get(change.key);
  const bool writes = change.kind == CONFIG_SET || change.kind == CONFIG_SET_DEFAULT;
  if (writes && after && after != before) Announce(change.key, *after);
}

// The daemon will apply these after whatever it has told us so far, so they have the last word here too.
void Client::ReplayUnconfirmed() {
  for (const ConfigChange& change : unconfirmed_) ApplyConfigChange(mirror_, change);
}

void Client::Announce(const std::string& key, const std::string& value) {
  for (const auto& [id, subscriber] : subscribers_) {
    if (!ConfigKeyMatches(subscriber.pattern, key)) continue;
    // Deferred, so that no callback runs inside the write or message that caused it. Key and value
    // are copied because the mirror may change before then, and the id is looked up again because
    // the subscription may have ended.
    RunOnLoop([this, id = id, key, value] {
      const auto found = subscribers_.find(id);
      if (found == subscribers_.end()) return;
      const Subscriber called = found->second;  // a copy, because the callback may unsubscribe
      const ProcessScope scope{called.process};
      called.callback(key, value);
    });
  }
}

// The daemon answers in order, and only once all that it holds is on disk.
void Client::AskWhetherStored() {
  daemon_.Send(MakeFrame(CONFIG_STORED_req));
  ++questions_asked_;
  for (StoreWaiter& waiter : store_waiters_) {
    if (waiter.question == 0) waiter.question = questions_asked_;
  }
}

// With waiters on questions 1, 2 and 3 and two answers in, the first two are called, in the order
// they asked, and the third stays.
void Client::OnStored() {
  const auto is_covered = [this](const StoreWaiter& waiter) {
    return waiter.question != 0 && waiter.question <= questions_answered_;
  };
  const auto covered = std::stable_partition(store_waiters_.begin(), store_waiters_.end(),
                                             [&](const StoreWaiter& waiter) { return !is_covered(waiter); });
  for (auto waiter = covered; waiter != store_waiters_.end(); ++waiter) {
    RunOnLoop([called = std::move(*waiter)] {
      const ProcessScope scope{called.process};
      called.done();
    });
  }
  store_waiters_.erase(covered, store_waiters_.end());
}

void Client::WhenStored(std::function<void()> done) {
  store_waiters_.push_back({0, std::move(done), CurrentProcess()});
  // Otherwise the question goes with the writes when the daemon is back.
  if (daemon_.is_open()) AskWhetherStored();
}

std::optional<std::string> Client::Get(std::string_view key) const {
  const auto found = mirror_.find(key);
  if (found == mirror_.end()) return std::nullopt;
  return found->second;
}

// True means that the change is in the mirror and sent or queued, not that it is stored;
// ConfigWhenStored tells of that. A refused change leaves everything as it was.
bool Client::Write(ConfigChange change) {
  if (change.key.size() + change.value.size() > kMaxConfigEntryLength) {
    LogMessage(kLogError, "Configuration value %s exceeded limit", change.key.c_str());
    return false;
  }
  if (!IsWellFormed(change)) {
    LogMessage(kLogError, "Refused the malformed configuration entry '%s'", change.key.c_str());
    return false;
  }
  // Applied first, so a read straight after the write sees the new value. Own subscribers hear of
  // a CONFIG_SET as well, but not of a default, an unset or a clear.
  if (ApplyConfigChange(mirror_, change) && change.kind == CONFIG_SET) Announce(change.key, change.value);

  if (daemon_.is_open()) {
    daemon_.Send(EncodeConfigChange(change));
    unconfirmed_.push_back(std::move(change));
    return true;
  }
  // Only a key's last write need wait for the daemon, however long that stays away.
  const auto is_superseded = [&](const ConfigChange& earlier) {
    // A default replaces nothing, because it must not undo an earlier value. A clear, whose key is
    // a pattern, replaces just a clear of the same pattern: x=1 and then x=2 leaves x=2, while
    // setting x and then clearing "x" keeps both.
    return earlier.key == change.key && change.kind != CONFIG_SET_DEFAULT &&
           (earlier.kind == CONFIG_CLEAR) == (change.kind == CONFIG_CLEAR);
  };
  std::erase_if(unconfirmed_, is_superseded);
  unconfirmed_.push_back(std::move(change));
  Reconnect();
  return true;
}

uint32_t Client::Subscribe(std::string_view pattern, ConfigCallback callback) {
  // Ids start at 1, which leaves 0 to mark a ConfigSubscription that holds none.
  subscribers_.emplace(++last_subscriber_,
                       Subscriber{std::string{pattern}, std::move(callback), CurrentProcess()});
  return last_subscriber_;
}

bool Write(ConfigMessage kind, std::string_view key, std::string_view value = {}) {
  return TheClient().Write({kind, std::string{key}, std::string{value}});
}

std::optional<std::string> Lookup(std::string_view key, bool* found) {
  std::optional<std::string> value = ConfigGet(key);
  if (found) *found = value.has_value();
  return value;
}

std::string_view BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::string> ConfigGet(std::string_view key) { return TheClient().Get(key); }

std::string ConfigGetString(std::string_view key, std::string_view fallback, bool* found) {
  return Lookup(key, found).value_or(std::string{fallback});
}

int32_t ConfigGetInt(std::string_view key, int32_t fallback, bool* found) {
  const std::optional<std::string> value = Lookup(key, found);
  return value ? ConfigParseInt(*value) : fallback;
}

bool ConfigGetBool(std::string_view key, bool fallback, bool* found) {
  const std::optional<std::string> value = Lookup(key, found);
  // The fallback serves a missing key alone: a stored "maybe" gives false even if the fallback is
  // true.
  return value ? ConfigParseBool(*value) : fallback;
}

double ConfigGetFloat(std::string_view key, double fallback, bool* found) {
  const std::optional<std::string> value = Lookup(key, found);
  if (!value) return fallback;
  // Not strtod: the decimal point must not depend on the message language.
  const std::string_view text = Trim(*value, " \t+");
  double number = 0;
  // from_chars refuses a plus sign, hence the trimming, and ignores what follows the number:
  // "+2.5ms" gives 2.5, "ms" the fallback.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc{} ? number : fallback;
}

std::string ConfigGetStringUpdate(std::string_view key, std::string_view fallback) {
  if (std::optional<std::string> value = ConfigGet(key)) return std::move(*value);
  // The fallback is also written as a default, so later reads find the key with this value.
  Write(CONFIG_SET_DEFAULT, key, fallback);
  return std::string{fallback};
}

int32_t ConfigGetIntUpdate(std::string_view key, int32_t fallback) {
  return ConfigParseInt(ConfigGetStringUpdate(key, std::to_string(fallback)));
}

bool ConfigGetBoolUpdate(std::string_view key, bool fallback) {
  return ConfigParseBool(ConfigGetStringUpdate(key, BoolText(fallback)));
}

int32_t ConfigParseInt(std::string_view value) {
  // Numbers out of range stop at the ends instead of wrapping: 3000000000 gives 2147483647.
  return static_cast<int32_t>(std::clamp<long long>(LeadingNumber(value, 0), INT32_MIN, INT32_MAX));
}

bool ConfigParseBool(std::string_view value) {
  return value == "1" || EqualsIgnoreCase(value, "true") || EqualsIgnoreCase(value, "enabled");
}

bool ConfigSetString(std::string_view key, std::string_view value) { return Write(CONFIG_SET, key, value); }
bool ConfigSetInt(std::string_view key, int64_t value) {
  return Write(CONFIG_SET, key, std::to_string(value));
}
bool ConfigSetBool(std::string_view key, bool value) { return Write(CONFIG_SET, key, BoolText(value)); }

void ConfigWhenStored(std::function<void()> done) { TheClient().WhenStored(std::move(done)); }

void ConfigUnset(std::string_view key) { Write(CONFIG_UNSET, key); }
void ConfigClear(std::string_view pattern) { Write(CONFIG_CLEAR, pattern); }

ConfigSubscription ConfigSubscribe(std::string_view pattern, ConfigCallback callback) {
  return ConfigSubscription{TheClient().Subscribe(pattern, std::move(callback))};
}

void ConfigSubscription::Cancel() {
  // Setting the id to 0 makes a second Cancel do nothing. A callback still queued on the loop is
  // dropped, as its id is gone by then.
  if (id_ != 0) TheClient().Unsubscribe(std::exchange(id_, 0));
}
