// The configuration client: dotted keys with text values, kept by the configuration daemon.
//
// A program holds a mirror of all keys. It is fetched by the first call here and kept up to date from the
// event loop, so a read costs one lookup. A write shows in the mirror at once and reaches the daemon when
// there is one. Only the event loop's thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The key's value, if it is set. An empty text is a value.
std::optional<std::string> ConfigGet(std::string_view key);

// The key's value, or `fallback` when it is not set; `found` tells which.
std::string ConfigGetString(std::string_view key, std::string_view fallback = {}, bool* found = nullptr);
int32_t ConfigGetInt(std::string_view key, int32_t fallback, bool* found = nullptr);
bool ConfigGetBool(std::string_view key, bool fallback, bool* found = nullptr);
double ConfigGetFloat(std::string_view key, double fallback, bool* found = nullptr);

// As above, and a key that is not set is given `fallback`. That calls no subscriber.
std::string ConfigGetStringUpdate(std::string_view key, std::string_view fallback);
int32_t ConfigGetIntUpdate(std::string_view key, int32_t fallback);
bool ConfigGetBoolUpdate(std::string_view key, bool fallback);

// How values are read, for subscribers: a number is decimal, hexadecimal ("0x") or octal (leading 0), and
// 0 when the text is none; true is "true" or "enabled" in any case, or "1".
int32_t ConfigParseInt(std::string_view value);
bool ConfigParseBool(std::string_view value);

// False, and logged, when the key is malformed or key and value are too long for the daemon.
bool ConfigSetString(std::string_view key, std::string_view value);
bool ConfigSetInt(std::string_view key, int64_t value);
bool ConfigSetBool(std::string_view key, bool value);

// Has `done` called from the event loop, as the calling process, once every write made here so far is on the
// daemon's disk. On a full disk that is when there is room again; not at all if the program ends first, or if
// the daemon ends while it holds writes of this program that are not on disk, since those are lost with it.
void ConfigWhenStored(std::function<void()> done);

// Removes one key, or all that match a pattern such as "network.*". Neither calls a subscriber.
void ConfigUnset(std::string_view key);
void ConfigClear(std::string_view pattern);

// Dropping the handle ends the subscription and withdraws the calls that are still due.
class [[nodiscard]] ConfigSubscription {
 public:
  ConfigSubscription() = default;
  explicit ConfigSubscription(uint32_t id) : id_(id) {}
  ConfigSubscription(ConfigSubscription&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  ConfigSubscription& operator=(ConfigSubscription&& other) noexcept {
    std::swap(id_, other.id_);
    other.Cancel();
    return *this;
  }
  ~ConfigSubscription() { Cancel(); }

  explicit operator bool() const { return id_ != 0; }
  void Cancel();

 private:
  uint32_t id_ = 0;
};

using ConfigCallback = std::function<void(std::string_view key, std::string_view value)>;

// Has `callback` called whenever a matching key gets a new value, whoever wrote it, this program included.
// It runs from the event loop, between signals, as the process that subscribed. A pattern is one or more
// alternatives joined by "|" or "\|", each an exact key or a prefix followed by "*".
ConfigSubscription ConfigSubscribe(std::string_view pattern, ConfigCallback callback);
inline void ConfigUnsubscribe(ConfigSubscription& subscription) { subscription.Cancel(); }
