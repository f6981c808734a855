// The caller identity that an analog line delivers: an FSK data message in one piece (single or multiple
// data message format), or DTMF characters one at a time, start and end letters around the digits.
#pragma once

#include "lib/wire/bytes.h"
#include "server/apps/call/side_records.h"

namespace app_cc {

// The octets of a message, from its type through its checksum, add up to 0.
bool FskChecksumOk(ByteView message);

// Fills the line's number, date and name; false when the message carries no caller identity, is spoiled or
// is shorter than it says.
bool DecodeFskClip(ByteView message, Ppid ppid, AppCCAnalogData& line);

// Keeps one character; true when it completed an identity, whose digits are then in `dtmf_number`.
bool DecodeDtmfClip(char character, AppCCAnalogData& line);

}  // namespace app_cc
