// How handsets, base stations and the system itself are named, in signals and on the air.
#pragma once

#include "lib/qsf/signal_header.h"

// A handset's number in the server, 1 to kMaxPpid.
using Ppid = uint16_t;
inline constexpr Ppid kMaxPpid = 4096;
inline constexpr Ppid kNoPpid = 0xFFFF;

// Wired base stations come first: ((shelf - 1) * 8 + card - 1) * 8 + port. The rest are IP base stations.
using RfpNo = uint16_t;
inline constexpr RfpNo kWiredRfpCount = 512;
inline constexpr RfpNo kRfpCount = 1536;

inline constexpr uint8_t kMaxShelves = 8;
inline constexpr uint8_t kSlotsPerShelf = 8;

using Pmid = Octets<3>;  // a handset's address on the air: the "PP address"
using Ipei = Octets<5>;  // a handset's serial number: 16 bits of maker's code (EMC), then 20 of serial (PSN)
using Ari = Octets<5>;   // the system's access-rights identity

// Set in an ARI's first octet while the system runs 2.4 GHz base stations; it stays the same system.
inline constexpr uint8_t kAri2G4Mark = 0x08;

Pmid PpidToPmid(Ppid ppid);

// The default PMID of a handset that has not been assigned one gives 0xF000 and its low 12 bits.
Ppid PmidToPpid(const Pmid& pmid);
inline Ppid GetPpidFromPmid(const Pmid& pmid) { return PmidToPpid(pmid); }
inline Ppid DleiToPpid(const Pmid& link_identity) { return PmidToPpid(link_identity); }

// Six hexadecimal digits.
std::string PmidToString(const Pmid& pmid);

// A PMID takes the first three bytes of a header's `Address` or `TracePmid`; the fourth is left alone.
Pmid GetPpAddress(const SignalHeader& header);
Pmid GetTracePmid(const SignalHeader& header);
void SetPpAddress(SignalHeader& header, const Pmid& pmid);
void SetTracePmid(SignalHeader& header, const Pmid& pmid);

// "EEEEE PPPPPPP".
std::string IpeiToString(const Ipei& ipei);

// From exactly 12 digits; other characters are passed over.
std::optional<Ipei> StringToIpei(std::string_view text);

// The octal number by which a system is known, from the first four octets of its ARI or of an RFPI.
std::string AriToString(ByteView ari);
// And back, as the board's ARI file holds it; nothing for a text that is not such a number.
std::optional<Ari> AriFromString(std::string_view text);
