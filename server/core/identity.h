// What this server is. The identities of handsets and base stations are in proto/signal/identities.h.
#pragma once

#include <chrono>

#include "proto/signal/identities.h"

using Uuid = Octets<16>;

constexpr const char* GetProductName() { return "VXR5400"; }
std::string GetBuildNumber();

// The key `system.uuid`, read once. When it is not set, the server makes one up and stores it there.
const Uuid& GetSystemUuid();

// A random UUID, and the usual lower-case 8-4-4-4-12 form.
Uuid NewUuid();
std::string UuidToString(const Uuid& uuid);
std::optional<Uuid> StringToUuid(std::string_view text);

constexpr int GetMaxRfpCount() { return kRfpCount; }
constexpr int GetIpRfpChannelCount() { return 12; }

// The backplane's count of DECT multiframes, which all base stations follow.
struct HousekeepingData {
  uint32_t multiframe;
  std::chrono::milliseconds age;  // of that multiframe
};

std::optional<HousekeepingData> GetHousekeepingData();
inline bool IsHousekeepingAvailable() { return GetHousekeepingData().has_value(); }
