// The SystemOptionsEvent messages of the system options process. An answer is its request's subevent plus one
// unless a _CFM is named.
#pragma once

#include "proto/emd/inventory.h"

// clang-format off
inline constexpr EmdSubEvent SUBSCRIPTION_WRITE_REQ      = 0x20;  // {'W', 'A' or 'D'}; not answered
inline constexpr EmdSubEvent LINE_PREFIX_READ_REQ        = 0x21;
inline constexpr EmdSubEvent LINE_PREFIX_WRITE_REQ       = 0x23;
inline constexpr EmdSubEvent RINGING_MODE_READ_REQ       = 0x25;
inline constexpr EmdSubEvent RINGING_MODE_WRITE_REQ      = 0x27;
inline constexpr EmdSubEvent DATE_AND_TIME_READ_REQ      = 0x2D;
inline constexpr EmdSubEvent DATE_AND_TIME_WRITE_REQ     = 0x2F;
inline constexpr EmdSubEvent SYSTEM_RESTART_REQ          = 0x31;  // not answered
inline constexpr EmdSubEvent LINE_RFP_LIST_REQ           = 0x36;
inline constexpr EmdSubEvent SIO_PASSWORD_WRITE_REQ      = 0x3A;
inline constexpr EmdSubEvent SUBSCRIPTION_READ_REQ       = 0x3E;
inline constexpr EmdSubEvent LINE_RFP_PCS_LIST_REQ       = 0x48;
inline constexpr EmdSubEvent BLOCK_CALLS_RW_REQ          = 0x4C;
inline constexpr EmdSubEvent FEATURE_CODES_WRITE_REQ     = 0x52;
inline constexpr EmdSubEvent FEATURE_CODES_READ_REQ      = 0x53;
inline constexpr EmdSubEvent FEATURE_CODES_CFM           = 0x54;
inline constexpr EmdSubEvent PHONEBOOK_SETTING_WRITE_REQ = 0x55;
inline constexpr EmdSubEvent PHONEBOOK_SETTING_READ_REQ  = 0x56;
inline constexpr EmdSubEvent PHONEBOOK_SETTING_CFM       = 0x57;
inline constexpr EmdSubEvent RPC_LOGIN_WRITE_REQ         = 0x58;
inline constexpr EmdSubEvent RPC_LOGIN_READ_REQ          = 0x59;
inline constexpr EmdSubEvent RPC_LOGIN_CFM               = 0x5A;
inline constexpr EmdSubEvent RPC_ENABLE_WRITE_REQ        = 0x5B;
inline constexpr EmdSubEvent RPC_ENABLE_READ_REQ         = 0x5C;
inline constexpr EmdSubEvent RPC_ENABLE_CFM              = 0x5D;
inline constexpr EmdSubEvent ACCESS_CODE_WRITE_REQ       = 0x5E;
inline constexpr EmdSubEvent ACCESS_CODE_READ_REQ        = 0x5F;
inline constexpr EmdSubEvent ACCESS_CODE_CFM             = 0x60;
inline constexpr EmdSubEvent SYSTEM_DEFAULT_REQ          = 0x70;
inline constexpr EmdSubEvent SYSTEM_DEFAULT_CFM          = 0x71;  // one for each step
inline constexpr EmdSubEvent REPEATER_CLUSTER_W_R_REQ    = 0x72;
inline constexpr EmdSubEvent HARDWARE_STATUS_REQ         = 0x84;
inline constexpr EmdSubEvent GENERAL_SETTINGS_WRITE_REQ  = 0x86;  // {shelf, card, 22 texts}
inline constexpr EmdSubEvent GENERAL_SETTINGS_WRITE_CFM  = 0x87;  // {shelf, card, result}
inline constexpr EmdSubEvent GENERAL_SETTINGS_READ_REQ   = 0x88;  // {shelf, card}
inline constexpr EmdSubEvent GENERAL_SETTINGS_READ_CFM   = 0x89;  // {shelf, card, status, 23 texts}
inline constexpr EmdSubEvent GET_SYSTEM_SIZE_REQ         = 0x90;
inline constexpr EmdSubEvent SECURITY_READ_REQ           = 0x92;
inline constexpr EmdSubEvent SECURITY_WRITE_REQ          = 0x94;
inline constexpr EmdSubEvent MSF_BETWEEN_PP_REQ          = 0x96;
inline constexpr EmdSubEvent INTERNAL_SWITCHING_READ_REQ = 0x98;
inline constexpr EmdSubEvent INTERNAL_SWITCHING_WRITE_REQ = 0x9A;
inline constexpr EmdSubEvent IP_STATUS_REQ               = 0x9C;
inline constexpr EmdSubEvent IP_STATUS_CFM               = 0x9D;  // also each line of a DIAGNOSE_REQ's output
inline constexpr EmdSubEvent FILE_DOWNLOAD_CFM           = 0xA1;  // the requests are in inventory.h
inline constexpr EmdSubEvent FILE_INFO_IND               = 0xA3;
inline constexpr EmdSubEvent FILE_DATA_IND               = 0xA4;
inline constexpr EmdSubEvent UPLOAD_FILE_START_REQ       = 0xA7;
inline constexpr EmdSubEvent UPLOAD_FILE_DATA_REQ        = 0xA8;
inline constexpr EmdSubEvent UPLOAD_FILE_STATUS_CFM      = 0xA9;
inline constexpr EmdSubEvent RS232PROTOCOL_SETUP_RW_REQ  = 0xB0;
inline constexpr EmdSubEvent TAP_CONFIGURATION_RW_REQ    = 0xB2;
inline constexpr EmdSubEvent READ_CERT_REQ               = 0xB4;
inline constexpr EmdSubEvent CERTIFICATE_REQ             = 0xB6;
inline constexpr EmdSubEvent CERTIFICATE_CFM             = 0xB7;
inline constexpr EmdSubEvent DIAGNOSE_REQ                = 0xB8;
inline constexpr EmdSubEvent HANDSET_SHARING_WRITE_REQ   = 0xBA;
inline constexpr EmdSubEvent HANDSET_SHARING_READ_REQ    = 0xBC;
inline constexpr EmdSubEvent TX_POWER_RW_REQ             = 0xBE;
// u8 what (1 import /tmp/user_import.csv, 2 export to /tmp/user_export.csv), u8 not used; answered with
// u8 error (UserFileError) and a text.
inline constexpr EmdSubEvent USER_FILE_REQ               = 0xC3;
inline constexpr EmdSubEvent USER_FILE_CFM               = 0xC4;
inline constexpr EmdSubEvent RS232_USER_EDIT_RW_REQ      = 0xC5;
inline constexpr EmdSubEvent BUSY_TONE_RELEASE_RW_REQ    = 0xC7;
inline constexpr EmdSubEvent LYNC_READ_REQ               = 0xC9;
inline constexpr EmdSubEvent LYNC_WRITE_REQ              = 0xCA;
inline constexpr EmdSubEvent LYNC_CFM                    = 0xCB;
inline constexpr EmdSubEvent READ_CERT_CHAIN_REQ         = 0xCC;
inline constexpr EmdSubEvent SMS_ALARM_LIST_RW_REQ       = 0xCE;
// clang-format on

enum class UserFileError : uint8_t {
  kDone = 0,
  kNoFile = 1,       // the import file cannot be read, or the export cannot be written
  kRowsRefused = 2,  // the other rows were taken
  kBusy = 3,         // an import or export is under way
  kNoAnswer = 4,     // the subscriber database did not answer
  kUnknown = 5,      // neither import nor export was asked for
};

// The codes of a file transfer, whichever way it goes. The sender of the file marks each chunk...
enum class FileChunk : uint8_t { kData = 1, kEnd = 2, kAbort = 3 };

// ...and the receiver acknowledges the start and each chunk.
enum class FileAck : uint8_t { kReady = 3, kNext = 5, kWriteFailed = 6, kRefused = 7, kAborted = 8 };

// The code of FILE_DOWNLOAD_CFM. An acknowledgement after the end gets kNoTransfer, which ends a download
// well.
enum class DownloadStatus : uint8_t { kNoTransfer = 1, kNoSuchFile = 3 };

enum class DefaultsStatus : uint8_t {
  kPhasesDone = 0,
  kAlreadyRunning = 1,
  kFirstPhaseActed = 3,  // up to 6 for the fourth
  kRestarting = 7,
  kFinished = 8,
};
