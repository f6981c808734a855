// The network settings of every shelf's CPU card and of every media-resource card.
#pragma once

#include "proto/emd/message.h"
#include "proto/signal/identities.h"
#include "proto/signal/system_option.h"

namespace admin {

inline constexpr char kGeneralSettingsPath[] = "/tmp/general_settings";
inline constexpr uint8_t kCpuCard = 0;
inline constexpr uint32_t kLargestVlan = 4094;
inline constexpr uint32_t kLongestIpv6Prefix = 128;
inline constexpr uint32_t kUsualIpv6Prefix = 64;
inline constexpr size_t kMacTextLength = 17;

// By shelf number and card number; the file is this table byte for byte.
using GeneralSettingsTable =
    std::array<std::array<GeneralSettingsEntry, kSlotsPerShelf + 1>, kMaxShelves + 1>;
static_assert(sizeof(GeneralSettingsTable) == 72738);

GeneralSettingsTable& general_settings();

// The own shelf's number, taken as the master's while it is not known.
uint8_t OwnShelfOrMaster();
std::string OwnMacAddress();

enum GeneralSettingsResult : uint8_t {
  kSettingsStored = 0,
  kNoSuchShelfOrCard = 2,
  kBadIpv4Address = 6,
  kBadBootProtocol = 7,
  kBadVlan = 8,
  kBadHttpPort = 9,
  kBadTelnetPort = 10,
};

// A request is an EMD message that begins with shelf and card.
void ValidateGeneralSettings(const EmdMessage& request);
void SendGeneralSettingsResult(const EmdMessage& request, GeneralSettingsResult result);
void ReadGeneralSettings(const EmdMessage& request);
void SendGeneralSettingsCfm(const EmdMessage& request, ByteView texts, uint8_t status);

// From the shelf's CPU card entry to the `network.*` keys, and the table to its file.
void WriteGeneralSettings(uint8_t shelf);

// From the keys to the own CPU card's entry.
void RefreshHostAndDnsSettings();

// Has every shelf load its settings.
void RequestGeneralSettingsLoad();

}  // namespace admin
