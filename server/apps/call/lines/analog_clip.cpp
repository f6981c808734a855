/*
 * Decodes the caller information of an analog line, which comes either as one FSK message or as
 * single DTMF characters, into the line's AppCCAnalogData. DecodeFskClip starts afresh each time:
 * it clears the clip fields, checks length and checksum, and passes a good body to DecodeSdmf or
 * DecodeMdmf. The latter gives each parameter to HandleParameter, which stores date, number and
 * name and merely traces the rest. DecodeDtmfClip keeps its state between calls in dtmf_buffer and
 * dtmf_index, and fills dtmf_number, not the clip fields, once an end character arrives.
 */
#include "server/apps/call/lines/analog_clip.h"

#include <numeric>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

// Message types.
constexpr uint8_t kSdmf = 0x04;
constexpr uint8_t kMdmf = 0x80;
// This type and the next are told apart only for the trace; DecodeFskClip returns false for both.
constexpr uint8_t kMessageWaiting = 0x82;
constexpr uint8_t kAdviceOfCharge = 0x86;

// A body has at most 255 octets and a parameter at least two, so up to 127 empty parameters could
// arrive; this bounds the work and the trace lines.
constexpr size_t kMaxParameters = 40;
constexpr size_t kTracedOctets = 50;
constexpr size_t kMaxOtherNumber = 20;  // of the numbers that are only traced

std::string_view Text(ByteView data) { return wire::AsText(data); }

// Each octet becomes two digits and a space, the last one included. `most` may exceed the size of
// the data.
std::string HexPairs(ByteView data, size_t most) {
  std::string pairs;
  for (const uint8_t octet : data.first(std::min(most, data.size()))) pairs += Format("%02x ", octet);
  return pairs;
}

// The text goes through "%s", so a percent sign in it is not taken for a format.
void Trace(Ppid ppid, const char* text) { TracePrint(3, "p", ppid, "%s", text); }

// A number that the handset is not shown.
void TraceNumber(Ppid ppid, ByteView data, const char* label, const char* too_long) {
  // `too_long` replaces the whole line, so the number itself is not traced then. Exactly 20 octets
  // still pass.
  if (data.size() > kMaxOtherNumber) return Trace(ppid, too_long);
  TracePrint(3, "p", ppid, "MDMF %s: \"%s\" unsupported type. Not send to PP\n", label,
             std::string{Text(data)}.c_str());
}

// For a parameter of one octet: the text of its value, or `other`, which may be null for none. False when
// the value is none of those given, so that the caller may trace it itself.
struct ValueText {
  uint8_t value;
  const char* text;
};

// A wrong length is traced here and also gives true, since nothing is left for the caller to do.
// After false the data is therefore exactly one octet, and data[0] may be read.
bool TraceValue(Ppid ppid, ByteView data, std::initializer_list<ValueText> texts, const char* other,
                const char* wrong_length) {
  if (data.size() != 1) return Trace(ppid, wrong_length), true;
  for (const ValueText& entry : texts) {
    if (entry.value == data[0]) return Trace(ppid, entry.text), true;
  }
  // With a null `other` an unlisted value leads to false. For parameter 0x13 the value 5 is not in
  // the list, so HandleParameter traces "5 messages are waiting" itself.
  if (other) Trace(ppid, other);
  return other != nullptr;
}

void TraceAbsence(Ppid ppid, ByteView data, const char* what, const char* wrong_length) {
  if (data.size() != 1) return Trace(ppid, wrong_length);
  // The letter stands in place of the missing number or name: 'O' for unavailable, 'P' for
  // private. Other values are traced in hex.
  if (data[0] == 'O' || data[0] == 'P') {
    return TracePrint(3, "p", ppid,
                      "MDMF Reason for absence of %s: \"%s\" unsupported type. Not send to PP\n", what,
                      data[0] == 'O' ? "Unavailable" : "Private");
  }
  TracePrint(3, "p", ppid, "MDMF CID_REASON_ABSENCE_DN_TYPE: (%X) unsupported type. Not send to PP\n",
             data[0]);
}

// Replaces what the field held, so the last of several equal parameters wins. Data longer than
// `most` is cut off, not refused.
void Keep(std::string& field, ByteView data, size_t most) {
  field = Text(data.first(std::min(most, data.size())));
}

// clang-format off
void HandleParameter(uint8_t type, ByteView data, Ppid ppid, AppCCAnalogData& line) {
  // The three types that are stored come first; those after them change nothing in `line`. The
  // data has whatever length the message gave, so each case must check it before it reads a fixed
  // position.
  switch (type) {
    case 0x01:
      Keep(line.clip_date, data, kMaxClipDate);
      return TracePrint(3, "p", ppid, "MDMF clip date: %s\n", line.clip_date.c_str());
    case 0x02:
      Keep(line.clip_number, data, kMaxClipNumber);
      return TracePrint(3, "p", ppid, "MDMF clip dn: %s\n", line.clip_number.c_str());
    case 0x07:
      Keep(line.clip_name, data, kMaxClipName);
      return TracePrint(3, "p", ppid, "MDMF clip name: %s\n", line.clip_name.c_str());
    case 0x03:
      return TraceNumber(ppid, data, "Called Directory Number",
                         "MDMF CID_CALLED_LINE_TYPE:unsupported type. Not send to PP\n");
    case 0x04:
      return TraceAbsence(ppid, data, "Calling Line ID", "MDMF CID_REASON_ABSENCE_DN_TYPE:unsupported type. Not send to PP\n");
    case 0x08:
      return TraceAbsence(ppid, data, "Calling Name", "MDMF CID_REASON_ABSENCE_NAME_TYPE: unsupported type. Not send to PP\n");
    case 0x0B:
      TraceValue(ppid, data, {
          {0, "MDMF TE visual indicator (presence of waiting messages): Deactivation unsupported type. Not send to PP\n"},
          {255, "MDMF TE visual indicator (presence of waiting messages): Activation unsupported type. Not send to PP\n"}},
          "MDMF CID_VISUAL_INDICATOR_TYPE: unsupported type. Not send to PP\n",
          "MDMF CID_VISUAL_INDICATOR_TYPE:unsupported type. Not send to PP\n");
      return;
    case 0x10:
      return TraceNumber(ppid, data, "Complementary Calling Line Identity",
                         "MDMF CID_COMPLEMENTARY_CALLING_IDENTITY_TYPE: unsupported type. Not send to PP\n");
    case 0x11:
      // The result is not used here, so a single octet with an unlisted value, such as 4, leaves
      // no trace.
      TraceValue(ppid, data, {
          {1, "MDMF CID_CALL_TYPE: Voice call"},
          {2, "MDMF CID_CALL_TYPE: Ring Back when free call unsupported type. Not send to PP\n"},
          {3, "MDMF CID_CALL_TYPE: Calling Name Delivery unsupported type. Not send to PP\n"},
          {0x81, "MDMF CID_CALL_TYPE: Message Waiting Indication unsupported type. Not send to PP\n"}},
          nullptr, "MDMF CID_CALL_TYPE: unsupported type. Not send to PP\n");
      return;
    case 0x12:
      return TraceNumber(ppid, data, "First called line directory number",
                         "MDMF CID_FIRST_CALLED_LINE_TYPE: unsupported type. Not send to PP\n");
    case 0x13:
      if (!TraceValue(ppid, data, {
          {1, "MDMF CID_NETWORK_MESSAGE_STATUS_TYPE: One or more message(s) is waiting unsupported type. Not send to PP\n"}},
          nullptr, "MDMF CID_NETWORK_MESSAGE_STATUS_TYPE:unsupported type. Not send to PP\n"))
        TracePrint(3, "p", ppid, "MDMF CID_NETWORK_MESSAGE_STATUS_TYPE: %d messages are waiting unsupported type. Not send to PP\n", data[0]);
      return;
    case 0x15:
      TraceValue(ppid, data, {
          {0, "MDMF CID_FORWARDED_CALL_TYPE: unknown reason unsupported type. Not send to PP\n"},
          {1, "MDMF CID_FORWARDED_CALL_TYPE: Call forwarded on busy unsupported type. Not send to PP\n"},
          {2, "MDMF CID_FORWARDED_CALL_TYPE: Call forwarded on no reply unsupported type. Not send to PP\n"},
          {3, "MDMF CID_FORWARDED_CALL_TYPE: Call forwarded Unconditional unsupported type. Not send to PP\n"},
          {4, "MDMF CID_FORWARDED_CALL_TYPE: Call deflected after alerting unsupported type. Not send to PP\n"},
          {5, "MDMF CID_FORWARDED_CALL_TYPE: Call deflected immediately unsupported type. Not send to PP\n"},
          {6, "MDMF CID_FORWARDED_CALL_TYPE: Could nor reach mobile subscriber unsupported type. Not send to PP\n"}},
          nullptr, "MDMF CID_FORWARDED_CALL_TYPE:unsupported type. Not send to PP\n");
      return;
    case 0x16:
      if (!TraceValue(ppid, data, {
          {0, "MDMF CID_CALLING_USER_TYPE: Type of caller is unknown or unavailable unsupported type. Not send to PP\n"},
          {3, "MDMF CID_CALLING_USER_TYPE: Type of caller is VPN (Virtual OPtrivate Network) unsupported type. Not send to PP\n"},
          {4, "MDMF CID_CALLING_USER_TYPE: Type of caller is Mobile phone unsupported type. Not send to PP\n"},
          {5, "MDMF CID_CALLING_USER_TYPE: Type of caller is Mobile phone + VPN unsupported type. Not send to PP\n"},
          {10, "MDMF CID_CALLING_USER_TYPE: Type of caller is Ordinary calling subscriber unsupported type. Not send to PP\n"},
          {11, "MDMF CID_CALLING_USER_TYPE: Type of caller is Calling subscriber with priorityunsupported type. Not send to PP\n"},
          {12, "MDMF CID_CALLING_USER_TYPE: Type of caller is Data Callunsupported type. Not send to PP\n"},
          {13, "MDMF CID_CALLING_USER_TYPE: Type of caller is Test callunsupported type. Not send to PP\n"}},
          nullptr, "MDMF CID_CALLING_USER_TYPE:unsupported type. Not send to PP\n"))
        TracePrint(3, "p", ppid, "MDMF CID_CALLING_USER_TYPE: \"%X\" unsupported type. Not send to PP\n", data[0]);
      return;
    case 0x1A:
      return TraceNumber(ppid, data, "Redirecting Number (Last number in a chain of forwards)",
                         "MDMF CID_REDIRECTING_NUMBER_TYPE:unsupported type. Not send to PP\n");
    case 0x20:
      // The parameter may be empty; 0 is traced then, as reading data[0] would be out of bounds.
      return TracePrint(3, "p", ppid, "MDMF CID_CHARGE_TYPE: \"%X\" unsupported type. Not send to PP\n",
                        data.empty() ? 0 : data[0]);
    case 0xE0:
      // The fixed size is what permits the two subspans below: octets 2 and 3 are the country
      // code, 5 to 8 the operator.
      if (data.size() != 10)
        return Trace(ppid, "MDMF CID_EXTENSION_NETWORK_OPERATOR_TYPE:unsupported type. Not send to PP\n");
      return TracePrint(3, "p", ppid,
                        "MDMF CID_EXTENSION_NETWORK_OPERATOR_TYPE: Country code %s, Network Operator %sunsupported type. Not send to PP\n",
                        std::string{Text(data.subspan(2, 2))}.c_str(), std::string{Text(data.subspan(5, 4))}.c_str());
    default:
      // 0xE0 has its own case, so this covers 0xE1 to 0xFF.
      if (type > 0xE0) return Trace(ppid, "MDMF CID_RESERVED_NETWORK_OPERATOR_TYPE:unsupported type. Not send to PP\n");
      return TracePrint(3, "p", ppid, "Unknown clip event %d\n", type);
  }
}
// clang-format on

void DecodeSdmf(ByteView body, Ppid ppid, AppCCAnalogData& line) {
  Keep(line.clip_date, body, kMaxClipDate);
  TracePrint(3, "p", ppid, "SDMF clip date: %s\n", line.clip_date.c_str());
  // Nothing comes after the date, so clip_number stays empty, as DecodeFskClip left it.
  if (body.size() <= kMaxClipDate) return;
  Keep(line.clip_number, body.subspan(kMaxClipDate), kMaxClipNumber);
  TracePrint(3, "p", ppid, "SDMF clip dn: %s\n", line.clip_number.c_str());
}

// The body is a run of type, length and data. The octets 02 03 31 32 33 are parameter 0x02 with
// three octets, which stores "123" as clip_number.
void DecodeMdmf(ByteView body, Ppid ppid, AppCCAnalogData& line) {
  wire::Reader in{body};
  for (size_t count = 0; !in.empty(); ++count) {
    // The first 40 parameters have been handled and keep their effect; only the rest is dropped.
    if (count == kMaxParameters) {
      return TracePrint(3, "p", ppid,
                        "get_mdmf_type parser error: too many elements or corrupt mdmf msg!!\n");
    }
    const uint8_t type = in.u8();
    const uint8_t length = in.u8();
    const ByteView data = in.bytes(length);
    if (!in.ok()) return;  // a parameter that runs past the end is not read
    HandleParameter(type, data, ppid, line);
  }
}

void TraceMdmf(ByteView message) {
  std::string octets = "CLIP DATA:";
  for (const uint8_t octet : message.first(std::min(kTracedOctets, message.size())))
    octets += Format(" %02X", octet);
  TracePrint(5, "", "%s\n", octets.c_str());
}

}  // namespace

// The sum of all octets, the checksum included, must be 0 modulo 256. For 04 01 31 the sum is
// 0x36, so the checksum is 0xCA: together 0x100. An empty message also sums to 0, so completeness
// has to be tested separately.
bool FskChecksumOk(ByteView message) {
  return std::accumulate(message.begin(), message.end(), uint8_t{0},
                         [](uint8_t sum, uint8_t octet) { return static_cast<uint8_t>(sum + octet); }) == 0;
}

bool DecodeFskClip(ByteView message, Ppid ppid, AppCCAnalogData& line) {
  // Cleared before anything can fail, so that a bad message does not leave the details of an
  // earlier caller behind.
  line.clip_number.clear();
  line.clip_date.clear();
  line.clip_name.clear();

  wire::Reader in{message};
  const uint8_t type = in.u8();
  const uint8_t length = in.u8();
  const ByteView body = in.bytes(length);
  // The value is not needed here; the read makes in.ok() fail when the checksum octet has not
  // arrived.
  in.u8();
  // The line may have given less than the message says: nothing beyond what came is read.
  const bool whole = in.ok();
  // The 3 are the type, length and checksum octets: a length of 8 gives 11. Octets after the
  // checksum are left out, as they would spoil the sum.
  const ByteView received = message.first(whole ? length + 3u : message.size());

  switch (type) {
    case kSdmf:
      if (!whole || !FskChecksumOk(received)) {
        TracePrint(3, "p", ppid, "SDMF fsk checksum failed\n");
        return false;
      }
      DecodeSdmf(body, ppid, line);
      return true;
    case kMdmf:
      // Traced ahead of the check, so the octets of a message that fails it can be seen as well.
      TraceMdmf(received);
      if (!whole || !FskChecksumOk(received)) {
        TracePrint(3, "p", ppid, "MDMF fsk checksum failed\n");
        return false;
      }
      DecodeMdmf(body, ppid, line);
      return true;
    case kMessageWaiting:
      // An incomplete message has no usable body, so what came after the two header octets is
      // shown instead. The std::min covers a message of fewer than two octets.
      TracePrint(
          3, "p", ppid, "Message Waiting NOT supported data: '%s' \n",
          HexPairs(whole ? body : received.subspan(std::min<size_t>(2, received.size())), kMaxClipNumber)
              .c_str());
      return false;
    case kAdviceOfCharge: TracePrint(3, "p", ppid, "Advice of Charge NOT supported\n"); return false;
    default:
      TracePrint(3, "p", ppid, "Unsupported clip/message type %x Data : %s\n", type,
                 HexPairs(received, 25).c_str());
      return false;
  }
}

// Stores one character and gives true when it completes a number. Until then, and for an unknown
// format, the result is false and dtmf_number is unchanged.
bool DecodeDtmfClip(char character, AppCCAnalogData& line) {
  line.dtmf_buffer[line.dtmf_index % kDtmfRing] = character;
  line.dtmf_index = (line.dtmf_index + 1) % kDtmfRing;

  const std::string_view stored{line.dtmf_buffer.data(),
                                std::find(line.dtmf_buffer.begin(), line.dtmf_buffer.end(), '\0')};
  // The index has already moved on, so this steps back to the character just stored; adding
  // kDtmfRing first avoids going below zero at index 0. Only '#' or 'C' in that place ends a
  // number.
  const size_t last = (line.dtmf_index + kDtmfRing - 1) % kDtmfRing;
  if (stored.size() < 2 || (line.dtmf_buffer[last] != '#' && line.dtmf_buffer[last] != 'C')) return false;

  // The number starts after the first 'A' or 'D' that precedes the end character.
  const size_t start = stored.substr(0, last).find_first_of("AD");
  if (start == std::string_view::npos) {
    TracePrint(3, "", "Unknown DTMF format : %s\n", std::string{stored}.c_str());
    return false;
  }
  line.dtmf_number.clear();
  // The range includes the end character, at which the loop stops. For "A123C", `start` is 0 and
  // `last` 4, so "123C" is read and "123" kept.
  for (const char digit : stored.substr(start + 1, last - start)) {
    // Characters above 0x40 are the letters, so a second start letter ends the number as well:
    // "A12D34#" gives "12".
    if (digit == '#' || digit > 0x40) break;
    // Other characters, such as '*', are skipped, and digits beyond kMaxClipNumber are dropped.
    if (digit >= '0' && digit <= '9' && line.dtmf_number.size() < kMaxClipNumber) line.dtmf_number += digit;
  }
  return true;
}

}  // namespace app_cc
