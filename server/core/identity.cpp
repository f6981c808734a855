/*
 * Supplies the server's build number and lasting UUID, converts UUIDs to and from text, and reads
 * the multiframe count from the housekeeping attribute. The system UUID passes through both
 * conversions: it is parsed from the configuration, or else generated, written back as text and
 * then held for the life of the process.
 */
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
  // A key that is not set is normal on a first start and is replaced without a message; only
  // unreadable text is logged.
  if (!text.empty()) LogMessage(kLogError, "%s is not a UUID and is replaced: %s", kUuidKey, text.c_str());
  const Uuid uuid = NewUuid();
  ConfigSetString(kUuidKey, UuidToString(uuid));
  return uuid;
}

}  // namespace

std::string GetBuildNumber() { return ConfigGetString("system.build", "0"); }

const Uuid& GetSystemUuid() {
  // Initialised on the first call only, so a later change of the key has no effect until the
  // process restarts.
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
  // The positions count the dashes already inserted, so they must stay in ascending order: the
  // second is 8 + 4 digits + 1 dash = 13.
  for (const size_t position : {8, 13, 18, 23}) text.insert(position, "-");
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The form that UuidToString writes, read without copies: the database holds thousands of them.
std::optional<Uuid> CanonicalUuid(std::string_view text) {
  constexpr size_t kLength = 36;
  if (text.size() != kLength) return std::nullopt;
  Uuid uuid{};
  size_t at = 0;
  for (uint8_t& byte : uuid) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at++] != '-') return std::nullopt;
    }
    const int high = HexDigit(text[at++]);
    const int low = HexDigit(text[at++]);
    // Checked before the digits are joined, since -1 would spoil the byte. "4f" gives 4 << 4 | 15
    // = 79.
    if (high < 0 || low < 0) return std::nullopt;
    byte = static_cast<uint8_t>(high << 4 | low);
  }
  return uuid;
}

}  // namespace

std::optional<Uuid> StringToUuid(std::string_view text) {
  // The strict form is tried first because it is cheap. The fallback ignores where the dashes are,
  // or whether there are any, but still demands exactly 16 bytes.
  if (const std::optional<Uuid> uuid = CanonicalUuid(text)) return uuid;
  const auto bytes = wire::FromHex(ReplaceAll(text, "-", ""));
  if (!bytes || bytes->size() != sizeof(Uuid)) return std::nullopt;
  return wire::Reader{*bytes}.record<Uuid>();
}

std::optional<HousekeepingData> GetHousekeepingData() {
  const Bytes words = HexStringToBytes(platform::ReadAttribute(kHousekeepingPath).value_or(""));
  wire::Reader in{words};
  // Braces fix the order of the two reads: the multiframe comes first, then its age in
  // milliseconds. A missing attribute reads as empty text, which the check of ok() below turns
  // into no value.
  const HousekeepingData data{in.be32(), std::chrono::milliseconds{in.be32()}};
  if (!in.ok()) return std::nullopt;
  return data;
}
