// The numbers and layouts of STUN (RFC 5389), TURN (RFC 5766) and Microsoft's dialect of both.
#pragma once

#include "lib/wire/fields.h"

namespace stun {

inline constexpr uint32_t kMagicCookie = 0x2112A442;
inline constexpr uint32_t kMsTurnCookie = 0x72C64BC6;
inline constexpr uint32_t kMsTurnVersion = 4;
inline constexpr uint32_t kImplementationVersion = 2;
inline constexpr uint16_t kChannelBase = 0x4000;

enum MessageType : uint16_t {
  kBindingRequest = 0x0001,
  kAllocateRequest = 0x0003,
  kRefreshRequest = 0x0004,
  kMsSendRequest = 0x0004,
  kMsSetActiveDestinationRequest = 0x0006,
  kCreatePermissionRequest = 0x0008,
  kChannelBindRequest = 0x0009,
  kBindingIndication = 0x0011,
  kSendIndication = 0x0016,
  kDataIndication = 0x0017,
  kBindingSuccess = 0x0101,
  kMsDataIndication = 0x0115,
  kLastMessageType = 0x01FF,
};

// The class bits of a type: an answer is its request's type with the first, an error with both.
inline constexpr uint16_t kAnswerBit = 0x0100;
inline constexpr uint16_t kIndicationBit = 0x0010;
inline constexpr uint16_t kErrorBits = kAnswerBit | kIndicationBit;

enum AttributeType : uint16_t {
  kMappedAddress = 0x0001,
  kUsername = 0x0006,
  kMessageIntegrity = 0x0008,
  kErrorCode = 0x0009,
  kChannelNumber = 0x000C,
  kLifetime = 0x000D,
  kMsAlternateServer = 0x000E,
  kMsMagicCookie = 0x000F,
  kMsBandwidth = 0x0010,
  kMsDestinationAddress = 0x0011,
  kXorPeerAddress = 0x0012,
  kData = 0x0013,
  kRealm = 0x0014,  // MS-TURN has this number and the next the other way round
  kNonce = 0x0015,
  kXorRelayedAddress = 0x0016,
  kRequestedAddressFamily = 0x0017,
  kRequestedTransport = 0x0019,
  kXorMappedAddress = 0x0020,
  kPriority = 0x0024,
  kUseCandidate = 0x0025,
  kMsAllocateOption = 0x8006,  // always 1; only the relay knows why
  kMsVersion = 0x8008,
  kOldXorMappedAddress = 0x8020,
  kSoftware = 0x8022,
  kAlternateServer = 0x8023,
  kFingerprint = 0x8028,
  kIceControlled = 0x8029,
  kIceControlling = 0x802A,
  kMsSequenceNumber = 0x8050,
  kMsCandidateIdentifier = 0x8054,
  kMsServiceQuality = 0x8055,
  kMsAdmissionMessage = 0x8056,
  kMsReservationIdentifier = 0x8057,
  kMsReservationAmount = 0x8058,
  kMsRemoteSite = 0x8059,
  kMsRemoteRelaySite = 0x805A,
  kMsLocalSite = 0x805B,
  kMsLocalRelaySite = 0x805C,
  kMsRemoteSiteAnswer = 0x805D,
  kMsRemoteRelaySiteAnswer = 0x805E,
  kMsLocalSiteAnswer = 0x805F,
  kMsLocalRelaySiteAnswer = 0x8060,
  kMsLocationProfile = 0x8068,
  kMsImplementationVersion = 0x8070,
  kMsAlternateRelayedAddress = 0x8090,
};

enum class Family : uint8_t { kIpv4 = 1, kIpv6 = 2 };

// The magic cookie and the 12 random bytes; to a classic peer all 16 are the transaction id.
using TransactionKey = Octets<16>;
using ReservationId = Octets<16>;

struct Header {
  be16 type;
  be16 length;  // of what follows the header
  TransactionKey key;
};
static_assert(sizeof(Header) == 20);

struct AttributeHeader {
  be16 type;
  be16 length;
};

struct MsSequenceBlock {
  static constexpr uint32_t kUnset = 0xFFFFFFFF;

  Octets<20> connection_id{};
  be32 number = kUnset;
};
static_assert(sizeof(MsSequenceBlock) == 24);

struct MsSiteAnswer {
  static constexpr uint32_t kAdmitted = 0x80000000;

  be32 flags;
  Spare<8> spare;
};
static_assert(sizeof(MsSiteAnswer) == 12);

struct ChannelDataHeader {
  be16 channel;
  be16 length;
};

}  // namespace stun
