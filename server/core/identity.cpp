#include "server/core/identity.h"

#include "lib/platform/attribute.h"
#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "server/core/text.h"

namespace {

constexpr char kUuidKey[] = "system.uuid";
constexpr char kHousekeepingPath[] = "/proc/housekeeping";

Uuid LoadSystemUuid() {
  const std::string text = ConfigGetString(kUuidKey);
  if (const auto uuid = StringToUuid(text)) return *uuid;
  if (!text.empty()) LogMessage(kLogError, "%s is not a UUID and is replaced: %s", kUuidKey, text.c_str());
  const Uuid uuid = NewUuid();
  ConfigSetString(kUuidKey, UuidToString(uuid));
  return uuid;
}

}  // namespace

std::string GetBuildNumber() { return ConfigGetString("system.build", "0"); }

const Uuid& GetSystemUuid() {
  static const Uuid uuid = LoadSystemUuid();
  return uuid;
}

Uuid NewUuid() {
  Uuid uuid{};
  qcrypt_random_bytes(uuid);
  uuid[6] = (uuid[6] & 0x0F) | 0x40;  // version 4
  uuid[8] = (uuid[8] & 0x3F) | 0x80;  // the variant of RFC 4122
  return uuid;
}

std::string UuidToString(const Uuid& uuid) {
  std::string text = wire::ToHex(uuid);
  for (const size_t position : {8, 13, 18, 23}) text.insert(position, "-");
  return text;
}

std::optional<Uuid> StringToUuid(std::string_view text) {
  const auto bytes = wire::FromHex(ReplaceAll(text, "-", ""));
  if (!bytes || bytes->size() != sizeof(Uuid)) return std::nullopt;
  return wire::Reader{*bytes}.record<Uuid>();
}

std::optional<HousekeepingData> GetHousekeepingData() {
  const Bytes words = HexStringToBytes(platform::ReadAttribute(kHousekeepingPath).value_or(""));
  wire::Reader in{words};
  const HousekeepingData data{in.be32(), std::chrono::milliseconds{in.be32()}};
  if (!in.ok()) return std::nullopt;
  return data;
}
