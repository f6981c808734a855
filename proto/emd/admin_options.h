// The AdminOptionsEvent requests on IP base stations. Each is answered with its subevent plus one; a list
// comes in as many answers as it takes, each {u8 last, le16 count, the records}.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
inline constexpr EmdSubEvent IP_RFP_LIST_REQ            = 0x20;  // 4 slots of 209 bytes in each answer
inline constexpr EmdSubEvent IP_RFP_CLEAR_SYNC_REQ      = 0x22;
inline constexpr EmdSubEvent IP_RFP_SYNC_LOOPS_REQ      = 0x24;  // u8 0, or 2 when a loop was found
inline constexpr EmdSubEvent IP_RFP_DATA_REQ            = 0x26;  // le16 RFP; the record and what it hears
inline constexpr EmdSubEvent IP_RFP_SAVE_REQ            = 0x28;  // IpRfpSaveReq
inline constexpr EmdSubEvent IP_RFP_DELETE_REQ          = 0x2A;  // le16 RFP
inline constexpr EmdSubEvent IP_RFP_REBOOT_REQ          = 0x2C;  // le16 RFP, le16 0 reconnect or 1 reboot
inline constexpr EmdSubEvent IP_RFP_CONFIG_WRITE_REQ    = 0x2E;  // IpRfpConfiguration
inline constexpr EmdSubEvent IP_RFP_CONFIG_READ_REQ     = 0x30;
inline constexpr EmdSubEvent IP_RFP_STATISTICS_REQ      = 0x32;  // 24 slots of 40 bytes in each answer
inline constexpr EmdSubEvent IP_RFP_HANDOVERS_REQ       = 0x34;  // le16 RFP; records of 41 bytes
inline constexpr EmdSubEvent IP_RFP_FIRMWARE_STATUS_REQ = 0x36;  // u8 running, le16 current RFP, le16 updated
inline constexpr EmdSubEvent IP_RFP_FIRMWARE_UPDATE_REQ = 0x38;  // u8 keep the image, le16 first, le16 last
inline constexpr EmdSubEvent IP_RFP_XML_STATUS_REQ      = 0x70;  // u8 0 when /tmp/rfps.xml is written
// clang-format on

// Packet captures of the media resources: u8 action, le16 filter, a text (the filter of action 1), answered
// with u8 action, u8 0 done or 1 failed; then the captures in /tmp/tcpdump are packed, answered with u8 0, or
// 1 when there are none.
inline constexpr EmdSubEvent PCAP_SETUP_REQ = 0x4A;
inline constexpr EmdSubEvent PCAP_SETUP_CFM = 0x4B;
inline constexpr EmdSubEvent PCAP_PACK_REQ = 0x4C;
inline constexpr EmdSubEvent PCAP_PACK_CFM = 0x4D;

// The firmware of the automatic updates: u8 kind (0 the IP base stations', 4 to 6 that of a generation of
// wired base stations). Import and delete are answered with u8 0 done, 1 an update runs, 2 failed; the
// version with u8 status, the version and the build in 64-byte fields.
inline constexpr EmdSubEvent DEFAULT_FIRMWARE_IMPORT_REQ = 0x64;
inline constexpr EmdSubEvent DEFAULT_FIRMWARE_IMPORT_CFM = 0x65;
inline constexpr EmdSubEvent DEFAULT_FIRMWARE_DELETE_REQ = 0x66;
inline constexpr EmdSubEvent DEFAULT_FIRMWARE_DELETE_CFM = 0x67;
inline constexpr EmdSubEvent DEFAULT_FIRMWARE_INFO_REQ = 0x68;
inline constexpr EmdSubEvent DEFAULT_FIRMWARE_INFO_CFM = 0x69;

// One handset: le16 device (its PPID), le32 device field mask, le32 user field mask; answered with u8 status
// (a DbStatus), le16 device, le32 device mask, le16 user, le32 user mask and one text for each bit of the
// masks, the device's first. The masks of the answer keep only the fields that are known.
inline constexpr EmdSubEvent DEVICE_READ_REQ = 0x60;
inline constexpr EmdSubEvent DEVICE_READ_CFM = 0x61;

// Actions on handsets: u8 action (1 delete, 2 unsubscribe), a 512-byte bitmap of PPIDs (bit n of 32-bit word
// n / 32, most significant byte first); answered with u8 action, u8 0 done or 1 unknown action, le16 handsets
// marked, le16 done, le16 refused.
inline constexpr EmdSubEvent USER_ACTION_REQ = 0x58;  // the same for user ids: action 1 deletes
inline constexpr EmdSubEvent USER_ACTION_CFM = 0x59;
inline constexpr EmdSubEvent DEVICE_ACTION_REQ = 0x5A;
inline constexpr EmdSubEvent DEVICE_ACTION_CFM = 0x5B;
// The list: u8 selector, le16 first PPID, le32 device mask; answered by parts {le32 mask, le16 handsets, le16
// subscribed, le16 first shown, le16 records, u8 first, u8 last, le16 walked, records of 204 bytes: le16
// PPID, u8 subscribed, u8 last activity, 200 bytes of the mask's texts}, up to 20 handsets in all.
inline constexpr EmdSubEvent DEVICE_LIST_REQ = 0x5E;
inline constexpr EmdSubEvent DEVICE_LIST_CFM = 0x5F;
// A handset written: le32 PPID (0 adds one), IPEI, access code and user in fields of 14, 16 and 64 bytes;
// answered with a u8 DbStatus.
inline constexpr EmdSubEvent DEVICE_WRITE_REQ = 0x62;
inline constexpr EmdSubEvent DEVICE_WRITE_CFM = 0x63;

// A configuration file restored: u8 id (1 the configuration keys), the path of the uploaded file; answered
// with u8 0 restored, 1 unknown id, 2 a path outside the upload folder, 3 not a key file, 4 keys not written.
inline constexpr EmdSubEvent CONFIG_RESTORE_REQ = 0x4E;
inline constexpr EmdSubEvent CONFIG_RESTORE_CFM = 0x4F;

// The hardware inventory: u8 1 writes the cards of all shelves and their serial numbers to
// /tmp/inventory.csv; answered with u8 0 written, 1 another type, 2 time-out, 3 one is being written, 255
// failed.
inline constexpr EmdSubEvent INVENTORY_REQ = 0x6E;
inline constexpr EmdSubEvent INVENTORY_CFM = 0x6F;

// Remote access to a media-resource card: u8 method (1 SSH, 2 remote logging), u8 enable, u8 shelf, u8 card;
// answered with u8 0 done, 1 failed or 2 invalid.
inline constexpr EmdSubEvent REMOTE_ACCESS_REQ = 0x6C;
inline constexpr EmdSubEvent REMOTE_ACCESS_CFM = 0x6D;

// The answer of the save, delete and reboot requests: le16 RFP, u8 0 done or 1 failed.
struct IpRfpSaveReq {
  le16 rfp;
  FixedText<26> description;
  uint8_t rpn;
  uint8_t sync_type;  // 0 radio, 1 free running, 2 LAN
  uint8_t disabled;
  uint8_t auto_sync_master;
  uint8_t primary_sync_rpn;
  uint8_t secondary_sync_rpn;
  uint8_t local_tx_power;
  uint8_t external_antenna_mode;
};
static_assert(sizeof(IpRfpSaveReq) == 36);

// The settings that all IP base stations share, read and written whole.
struct IpRfpConfiguration {
  uint8_t region;  // in the order of rfp.proto
  uint8_t allow_new_rfps;
  uint8_t srtp;
  uint8_t multicast;
  FixedText<43> multicast_address;
  le16 multicast_ttl;
  uint8_t global_tx_power;
  uint8_t default_sync_type;
  uint8_t ptp_transport;
  le16 ptp_tos;
};
static_assert(sizeof(IpRfpConfiguration) == 54);

// The message log: the messages to and from handsets that the EMD service carried, each entry numbered, typed
// by its MSF subevent, stamped in milliseconds since 1970 and given the message's texts. The log is the
// server's: shelf = its own, card 0. Opening: u8 shelf, u8 card, a 16-byte field with a number (empty: all);
// answered with u8 MessageLogStatus, le32 entries. Each page: u8 shelf, u8 card; answered with u8 last, u8
// entries, then entries {le32 number, u8 type, le32 high and le32 low half of the time, le16 length, the
// text}. Clearing: u8 shelf, u8 card; answered with u8 MessageLogStatus.
inline constexpr EmdSubEvent MESSAGE_LOG_OPEN_REQ = 0x42;
inline constexpr EmdSubEvent MESSAGE_LOG_OPEN_CFM = 0x43;
inline constexpr EmdSubEvent MESSAGE_LOG_PAGE_REQ = 0x44;
inline constexpr EmdSubEvent MESSAGE_LOG_PAGE_CFM = 0x45;
inline constexpr EmdSubEvent MESSAGE_LOG_CLEAR_REQ = 0x46;
inline constexpr EmdSubEvent MESSAGE_LOG_CLEAR_CFM = 0x47;
inline constexpr size_t kMessageLogFilterSize = 16;
enum class MessageLogStatus : uint8_t { kOk = 0, kInvalidDevice = 2, kNoDevice = 3 };

// UPnP discovery: u8 search time in seconds (0: 3, at most 5); answered, when the time is over, by parts
// {u8 last, le16 records, records of 196 bytes: le32 number, the device's URL base in 128 bytes, its server
// text in 64}.
inline constexpr EmdSubEvent UPNP_DISCOVER_REQ = 0x40;
inline constexpr EmdSubEvent UPNP_DISCOVER_CFM = 0x41;
