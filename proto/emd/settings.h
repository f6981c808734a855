// The requests that the EMD service answers from the configuration keys. Texts are NUL-terminated; a status
// is 0 when the request was carried out.
#pragma once

#include "proto/emd/emd.h"

// InstallationInfoEvent. Company information is eleven texts: name, address, zip code, city, state, country,
// contact person, direct phone number, direct e-mail address, phone and fax number. The e-mail configuration
// is u8 sending interval, le16 SMTP port and seven texts: SMTP server, SMTP user, reply address, recipient
// and three copy addresses; the report generator also gets the SMTP password as an eighth.
// clang-format off
inline constexpr EmdSubEvent COMPANY_INFO_READ_REQ   = 0x20;
inline constexpr EmdSubEvent COMPANY_INFO_WRITE_REQ  = 0x21;
inline constexpr EmdSubEvent COMPANY_INFO_CFM        = 0x22;
inline constexpr EmdSubEvent EMAIL_INFO_READ_REQ     = 0x23;
inline constexpr EmdSubEvent EMAIL_INFO_WRITE_REQ    = 0x24;
inline constexpr EmdSubEvent EMAIL_INFO_CFM          = 0x25;
inline constexpr EmdSubEvent SMTP_PASSWORD_WRITE_REQ = 0x26;
inline constexpr EmdSubEvent COMPANY_INFO_WRITE_CFM  = 0x27;  // u8 status
inline constexpr EmdSubEvent EMAIL_INFO_WRITE_CFM    = 0x28;  // u8 status
inline constexpr EmdSubEvent SMTP_PASSWORD_WRITE_CFM = 0x29;  // u8 status
// clang-format on

// SIP_EVENT, one sip.* key. The answer to a read is the key and its value, behind a u8 status.
// clang-format off
inline constexpr EmdSubEvent SIP_KEY_WRITE_REQ = 0x20;  // key, value
inline constexpr EmdSubEvent SIP_KEY_WRITE_CFM = 0x21;  // u8 status
inline constexpr EmdSubEvent SIP_KEY_READ_REQ  = 0x22;  // key
inline constexpr EmdSubEvent SIP_KEY_READ_CFM  = 0x23;
inline constexpr EmdSubEvent MOH_NEW_FILE_REQ  = 0x24;  // u8, the uploaded sound file
inline constexpr EmdSubEvent MOH_NEW_FILE_CFM  = 0x25;  // u8 0 in place, 1 no wav file, 2 not a playable one
// clang-format on

// AdminOptionsEvent: any configuration key, and the remote log dispatch.
// clang-format off
inline constexpr EmdSubEvent LOG_DISPATCH_WRITE_REQ = 0x50;  // u8 setting, text field
inline constexpr EmdSubEvent LOG_DISPATCH_WRITE_CFM = 0x51;  // u8 status
inline constexpr EmdSubEvent LOG_DISPATCH_READ_REQ  = 0x52;  // u8 0
inline constexpr EmdSubEvent LOG_DISPATCH_READ_CFM  = 0x53;  // u8 found, text field
inline constexpr EmdSubEvent ANY_KEY_READ_REQ       = 0x54;  // key
inline constexpr EmdSubEvent ANY_KEY_READ_CFM       = 0x55;  // u8 found, value
inline constexpr EmdSubEvent ANY_KEY_WRITE_REQ      = 0x56;  // key, value
inline constexpr EmdSubEvent ANY_KEY_WRITE_CFM      = 0x57;  // u8 status
// clang-format on
inline constexpr size_t kLogDispatchTextSize = 128;

// SystemOptionsEvent. The NTP answer is u8 status, u8 enabled, u8 time zone, the server and the POSIX time
// zone; a write is u8 enabled, u8 time zone and the two texts, or four zeros to switch NTP off.
// clang-format off
inline constexpr EmdSubEvent NTP_WRITE_REQ          = 0x29;
inline constexpr EmdSubEvent EMAIL_REPORT_REQ       = 0x50;  // answered later, by the report's u8 status
inline constexpr EmdSubEvent EMAIL_REPORT_STATUS_IND = 0x51;
inline constexpr EmdSubEvent NTP_READ_REQ           = 0x2A;
inline constexpr EmdSubEvent NTP_CFM                = 0x2B;
inline constexpr EmdSubEvent UPNP_WRITE_REQ         = 0x8A;  // u8 enable, u8 broadcast; not answered
inline constexpr EmdSubEvent UPNP_READ_REQ          = 0x8C;
inline constexpr EmdSubEvent UPNP_READ_CFM          = 0x8D;  // u8 enable, u8 broadcast
inline constexpr EmdSubEvent PROVISIONING_WRITE_REQ = 0xAA;
inline constexpr EmdSubEvent PROVISIONING_WRITE_CFM = 0xAB;  // u8 status
inline constexpr EmdSubEvent PROVISIONING_READ_REQ  = 0xAC;
inline constexpr EmdSubEvent PROVISIONING_READ_CFM  = 0xAD;
inline constexpr EmdSubEvent LANGUAGE_WRITE_REQ     = 0xD0;  // two letters, NUL
inline constexpr EmdSubEvent LANGUAGE_READ_REQ      = 0xD1;
inline constexpr EmdSubEvent LANGUAGE_CFM           = 0xD2;  // u8 status, two letters
// clang-format on

// Provisioning, read and written: u8 method (0 none, 1 DHCP, 2 static), le16 interval, u8 hour, u8 minute
// (0xFF each when not set), u8 action (0 none, 1 update, 2 reboot), u8 import, the URL and the firmware; the
// answer to a read begins with a u8 status.
