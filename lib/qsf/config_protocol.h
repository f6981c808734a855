// What the configuration client and the configuration daemon say to each other: frames on a Unix stream.
//
// A client asks once for a snapshot, and from then on is told of every change that another client makes.
// Each change of its own is acknowledged, in order, when the daemon has tried to store it. A client that must
// know that its changes are on disk, however long the disk stays full, asks and is answered once they are.
#pragma once

#include <map>
#include <string>

#include "lib/qsf/frame.h"

inline constexpr std::string_view kConfigSocketName = "qsf-config";

inline constexpr size_t kMaxConfigEntryLength = 4096;  // key and value together
inline constexpr size_t kMaxConfigSnapshotLength = 16 << 20;

enum ConfigMessage : uint32_t {
  // The changes, in both directions: key, value.
  CONFIG_SET = 1,
  CONFIG_SET_DEFAULT = 2,  // only when the key is not set
  CONFIG_UNSET = 3,
  CONFIG_CLEAR = 4,  // the key is a pattern

  CONFIG_SNAPSHOT_req = 16,
  CONFIG_SNAPSHOT_cfm = 17,  // key and value of every key
  CONFIG_CHANGE_cfm = 18,    // one byte: 1 stored, 0 in force but not written to disk
  CONFIG_STORED_req = 19,
  CONFIG_STORED_cfm = 20,  // when every key that the daemon holds, all earlier changes included, is on disk
};

using ConfigKeys = std::map<std::string, std::string, std::less<>>;

struct ConfigChange {
  ConfigMessage kind;
  std::string key;
  std::string value;
};

bool ConfigKeyMatches(std::string_view pattern, std::string_view key);

// A key is printable ASCII without blanks; a value is anything without a NUL.
bool IsWellFormed(const ConfigChange& change);

// Returns whether `keys` changed.
bool ApplyConfigChange(ConfigKeys& keys, const ConfigChange& change);

Bytes EncodeConfigChange(const ConfigChange& change);
std::optional<ConfigChange> DecodeConfigChange(const Frame& frame);

Bytes EncodeConfigSnapshot(const ConfigKeys& keys);
ConfigKeys DecodeConfigSnapshot(ByteView body);
