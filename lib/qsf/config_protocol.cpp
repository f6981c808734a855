// The messages of the configuration daemon, and what a change does to a set of keys.
#include "lib/qsf/config_protocol.h"

#include <algorithm>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

bool ConfigKeyMatches(std::string_view pattern, std::string_view key) {
  for (std::string_view alternative : Split(pattern, '|')) {
    if (alternative.ends_with('\\')) alternative.remove_suffix(1);
    if (alternative == key) return true;
    if (alternative.ends_with('*') && key.starts_with(alternative.substr(0, alternative.size() - 1)))
      return true;
  }
  return false;
}

bool IsWellFormed(const ConfigChange& change) {
  const auto is_graphic = [](char c) { return c > ' ' && c <= '~'; };
  return !change.key.empty() && std::all_of(change.key.begin(), change.key.end(), is_graphic) &&
         change.value.find('\0') == std::string::npos &&
         change.key.size() + change.value.size() <= kMaxConfigEntryLength;
}

bool ApplyConfigChange(ConfigKeys& keys, const ConfigChange& change) {
  switch (change.kind) {
    case CONFIG_SET: {
      const auto [entry, is_new] = keys.try_emplace(change.key);
      return std::exchange(entry->second, change.value) != change.value || is_new;
    }
    case CONFIG_SET_DEFAULT: return keys.try_emplace(change.key, change.value).second;
    case CONFIG_UNSET: return keys.erase(change.key) > 0;
    case CONFIG_CLEAR:
      return std::erase_if(keys,
                           [&](const auto& entry) { return ConfigKeyMatches(change.key, entry.first); }) > 0;
    default: return false;
  }
}

Bytes EncodeConfigChange(const ConfigChange& change) {
  return MakeFrame(change.kind, wire::Writer{}.text(change.key).text(change.value).view());
}

std::optional<ConfigChange> DecodeConfigChange(const Frame& frame) {
  if (frame.type < CONFIG_SET || frame.type > CONFIG_CLEAR) return std::nullopt;
  wire::Reader in{frame.body};
  ConfigChange change{static_cast<ConfigMessage>(frame.type), std::string{in.text()}, std::string{in.text()}};
  if (!in.ok() || !in.empty() || !IsWellFormed(change)) return std::nullopt;
  return change;
}

Bytes EncodeConfigSnapshot(const ConfigKeys& keys) {
  wire::Writer out;
  for (const auto& [key, value] : keys) out.text(key).text(value);
  return MakeFrame(CONFIG_SNAPSHOT_cfm, out.view());
}

ConfigKeys DecodeConfigSnapshot(ByteView body) {
  ConfigKeys keys;
  for (wire::Reader in{body}; !in.empty();) {
    const std::string_view key = in.text();
    keys.emplace_hint(keys.end(), key, in.text());
  }
  return keys;
}
