// The words of SDP that its reader and its writer share, and the attributes with a grammar of their own.
#pragma once

#include "server/sipcall/call/sdp.h"

namespace sip {

struct SdpCodecRow {
  uint32_t bit;
  const char* encoding;
  uint8_t static_payload_type;
};

inline constexpr SdpCodecRow kSdpCodecs[] = {
    {1, "PCMU/8000", 0},
    {2, "PCMA/8000", 8},
    {64, "AAL2-G726-32/8000", kNoPayloadType},
};

inline constexpr uint8_t kFirstDynamicPayloadType = 96;
inline constexpr uint8_t kLastPayloadType = 127;
inline constexpr char kTelephoneEvent[] = "telephone-event/8000";
inline constexpr uint32_t kShortestKeyLifetime = 31;
inline constexpr uint32_t kDefaultKeyLifetime = 48;

// By MediaDirection.
inline constexpr const char* kDirectionNames[] = {"sendrecv", "sendonly", "recvonly", "inactive"};

const SdpCodecRow* SdpCodecLookup(uint32_t bit);

// The configured codecs that we have a row for, in their order.
std::vector<uint32_t> ConfiguredCodecs();

// The pieces between blanks and tabs.
std::vector<std::string_view> SdpFields(std::string_view value);

// Adds the line "a=name:value", or "a=name" for an empty value.
void SdpAddAttribute(std::string& sdp, std::string_view name, std::string_view value = {});

// SRTP keys (RFC 4568). What is malformed or unsupported is logged and changes nothing.
void SdpParseCrypto(SdpCrypto& crypto, const char* value, bool cryptoscale);
void SdpAddOfferedCrypto(std::string& sdp, const SdpCrypto& crypto);
void SdpAddAnsweredCrypto(std::string& sdp, const SdpCrypto& crypto);

// ICE (RFC 5245), likewise.
void SdpParseCandidate(SipMediaDescription& remote, const char* value);
void SdpParseRemoteCandidates(SipMediaDescription& remote, const char* value);
void SdpAddIceAttributes(std::string& sdp, const SipMediaDescription& local,
                         const SipMediaDescription& remote);

std::span<const MrIceCandidate> CandidatesOf(const MrIceInfo& ice);

}  // namespace sip
