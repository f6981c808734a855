/*
 * Converts handset and system identities between octets, numbers and text, and reads or writes a
 * PMID in a signal header. Each conversion stands alone and keeps no state. The text parsers
 * return nothing for input they reject, so callers must test the result.
 */
#include "proto/signal/identities.h"

#include <algorithm>
#include <cinttypes>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace {

constexpr size_t kEmcDigits = 5;
constexpr size_t kPsnDigits = 7;
constexpr int kPsnBits = 20;
constexpr uint32_t kMaxPsn = (1 << kPsnBits) - 1;

// Takes the octets in memory order, so the word's last byte is ignored.
Pmid PmidOf(const be32& word) { return wire::Reader{wire::BytesOf(word)}.record<Pmid>(); }

}  // namespace

// The zero first octet marks an assigned PMID; PmidToPpid tests for it.
Pmid PpidToPmid(Ppid ppid) { return {0, static_cast<uint8_t>(ppid >> 8), static_cast<uint8_t>(ppid)}; }

Ppid PmidToPpid(const Pmid& pmid) {
  const auto low = static_cast<Ppid>(pmid[1] << 8 | pmid[2]);
  // E8 12 34 gives 0xF234, above kMaxPpid and so never an assigned number.
  return pmid[0] == 0 ? low : low | 0xF000;
}

std::string PmidToString(const Pmid& pmid) { return ToUpper(wire::ToHex(pmid)); }

Pmid GetPpAddress(const SignalHeader& header) { return PmidOf(header.Address); }
Pmid GetTracePmid(const SignalHeader& header) { return PmidOf(header.TracePmid); }

void SetPpAddress(SignalHeader& header, const Pmid& pmid) {
  wire::CopyBytes(pmid, wire::MutableBytesOf(header.Address));
}

void SetTracePmid(SignalHeader& header, const Pmid& pmid) {
  wire::CopyBytes(pmid, wire::MutableBytesOf(header.TracePmid));
}

std::string IpeiToString(const Ipei& ipei) {
  wire::Reader in{ipei};
  const uint64_t high = in.u8();
  const uint64_t value = high << 32 | in.be32();
  // The cast to 16 bits drops the top four of the 40, which belong to neither part.
  return Format("%05u %07u", static_cast<uint16_t>(value >> kPsnBits),
                static_cast<uint32_t>(value & kMaxPsn));
}

std::optional<Ipei> StringToIpei(std::string_view text) {
  std::string digits{text};
  std::erase_if(digits, [](char c) { return c < '0' || c > '9'; });
  if (digits.size() != kEmcDigits + kPsnDigits) return std::nullopt;
  const auto emc = ParseNumber<uint16_t>(digits.substr(0, kEmcDigits));
  const auto psn = ParseNumber<uint32_t>(digits.substr(kEmcDigits));
  // Seven digits can reach 9999999, but 20 bits end at 1048575; a larger PSN would spill into the
  // EMC.
  if (!emc || !psn || *psn > kMaxPsn) return std::nullopt;

  const uint64_t value = uint64_t{*emc} << kPsnBits | *psn;
  Ipei ipei{};
  wire::Writer{ipei}.u8(static_cast<uint8_t>(value >> 32)).be32(static_cast<uint32_t>(value));
  return ipei;
}

constexpr int kAriPaddingBits = 2;  // behind the four octets in the number

std::string AriToString(ByteView ari) {
  // Widened before the shift, or the top two bits would be lost.
  return Format("%" PRIo64, uint64_t{wire::Reader{ari}.be32()} << kAriPaddingBits);
}

std::optional<Ari> AriFromString(std::string_view text) {
  const auto number = ParseNumber<uint64_t>(text, 8);
  if (!number) return std::nullopt;
  Ari ari{};
  // The two lowest bits are dropped, so "17" comes back as "14"; the fifth octet stays zero.
  wire::Writer{ari}.be32(static_cast<uint32_t>(*number >> kAriPaddingBits));
  return ari;
}
