// The DHCP message (RFC 2131) with which the SIP process asks where the certificate-provisioning service is.
#pragma once

#include "lib/wire/fields.h"

inline constexpr uint16_t kDhcpServerPort = 67;
inline constexpr uint16_t kDhcpClientPort = 68;

inline constexpr uint8_t kBootRequest = 1;
inline constexpr uint8_t kBootReply = 2;
inline constexpr uint8_t kHardwareEthernet = 1;
inline constexpr uint32_t kDhcpMagicCookie = 0x63825363;

inline constexpr uint8_t kDhcpOptionPad = 0;
inline constexpr uint8_t kDhcpOptionVendorSpecific = 43;
inline constexpr uint8_t kDhcpOptionMessageType = 53;
inline constexpr uint8_t kDhcpOptionParameterList = 55;
inline constexpr uint8_t kDhcpOptionVendorClass = 60;
inline constexpr uint8_t kDhcpOptionSipServers = 120;
inline constexpr uint8_t kDhcpOptionEnd = 255;

inline constexpr uint8_t kDhcpAck = 5;
inline constexpr uint8_t kDhcpInform = 8;

// Up to the options.
struct DhcpHeader {
  uint8_t op;
  uint8_t htype;
  uint8_t hlen;
  uint8_t hops;
  be32 xid;
  be16 secs;
  be16 flags;
  Octets<4> ciaddr;
  Octets<4> yiaddr;
  Octets<4> siaddr;
  Octets<4> giaddr;
  Octets<16> chaddr;
  Octets<64> sname;
  Octets<128> file;
  be32 magic_cookie;
};
static_assert(sizeof(DhcpHeader) == 240);

inline constexpr char kLyncVendorClass[] = "MS-UC-Client";

// The options of our DHCPINFORM, each as code, length and data.
struct DhcpInformOptions {
  Octets<3> message_type;  // 53, 1, 8
  Octets<4> parameters;    // 55, 2, 43, 120
  uint8_t vendor_class_code;
  uint8_t vendor_class_length;
  Octets<12> vendor_class;
  uint8_t end;
  uint8_t pad;
};
static_assert(sizeof(DhcpInformOptions) == 23);

// Sub-options of option 43 that together make the service's URL.
enum LyncDhcpSubOption : uint8_t {
  kCertProvScheme = 2,
  kCertProvHost = 3,
  kCertProvPort = 4,
  kCertProvPath = 5,
};
