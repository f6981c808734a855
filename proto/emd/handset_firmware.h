// The SystemOptionsEvent messages on handset firmware updates, which the process that schedules them answers.
#pragma once

#include "proto/emd/emd.h"

// clang-format off
// u8 mode (1 and 2 name handsets), u8 handset type, u8, 6-byte text, le16 count, u8, u8, then the count's le16
// handset numbers; answered with u8 handset type, u8 0 started, 1 no firmware file or 2 no handsets.
inline constexpr EmdSubEvent FUOTA_UPDATE_REQ      = 0xC0;
inline constexpr EmdSubEvent FUOTA_UPDATE_CFM      = 0xC1;
// To all clients: u8 handset type, u8 status of the update, le16 handset, local number, text.
inline constexpr EmdSubEvent FUOTA_PROGRESS_IND    = 0xC2;
// u8 handset type; answered with u8 handset type, u8 0 or 1 when no file was uploaded, text.
inline constexpr EmdSubEvent FUOTA_FILE_STATUS_REQ = 0xD4;
inline constexpr EmdSubEvent FUOTA_FILE_STATUS_CFM = 0xD5;
// u8 handset type, up to 8 NUL-ended part numbers; answered with u8 count (0 to 8), then for each uploaded
// file its part number, description and PCS, NUL-ended.
inline constexpr EmdSubEvent UPLOADED_FILES_REQ    = 0xD6;
inline constexpr EmdSubEvent UPLOADED_FILES_CFM    = 0xD7;
// clang-format on
