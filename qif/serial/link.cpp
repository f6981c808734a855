// The byte protocol of the serial messaging line: ENQ and a direction byte open an exchange, each message
// travels as {sequence, bytes with DLE doubled, DLE RS, checksum} and is acknowledged by {sequence, ACK}.
#include <algorithm>
#include <numeric>
#include <utility>

#include "proto/emd/msf.h"
#include "qif/serial/serial.h"

namespace serial {
namespace {

// clang-format off
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t DLE = 0x10;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t EOT = 0x04;
constexpr uint8_t ETB = 0x17;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t RS  = 0x1E;
constexpr uint8_t kPoll  = '1';
constexpr uint8_t kOffer = '2';
constexpr uint8_t kOfferRefused   = 1;
constexpr uint8_t kMessageRefused = 2;
constexpr uint8_t kPollRefused    = 3;
// Flipped into the sequence byte after each acknowledged message, so the messages of one exchange
// carry 0x00, 0x80, 0x00 and so on.
constexpr uint8_t kSequenceToggle = 0x80;
constexpr uint8_t kSendTries      = 3;
constexpr size_t  kEmdHeaderSize  = 4;
constexpr size_t  kNumberLimit    = 25;   // the old layout's texts of a set-up: number, text, call-back number
constexpr size_t  kTextLimit      = 180;
constexpr size_t  kCallBackLimit  = 64;
constexpr size_t  kSetupOctets    = 6;
// clang-format on

Link& link() { return State().link; }

void Write(std::initializer_list<uint8_t> bytes) { SioWrite(Bytes{bytes}); }

// Input that is already waiting is dropped first, so the rest of a refused exchange is not read as
// the start of a new one. The state is left alone: the callers that end the exchange go idle
// themselves.
void Refuse(uint8_t code) {
  SioFlushInput();
  Write({NAK, code});
}

void GoIdle() { link().state = SioLinkState::kIdle; }

// The uint8_t start value keeps the sum modulo 256, as the receiving side's running checksum is:
// 0xF0 + 0x20 gives 0x10.
uint8_t Sum(ByteView bytes) { return std::accumulate(bytes.begin(), bytes.end(), uint8_t{0}); }

// The old product's release reasons, which its peers still expect.
bool IsOldReleaseReason(uint8_t reason) {
  return reason == 0x10 || reason == 0x11 || reason == 0x80 || reason == 0xEF || reason == 0x01;
}

// The old layout has a one-byte length; its peers know a few subevents by other numbers.
Bytes ToOldLayout(ByteView message) {
  // The min keeps the start inside a message shorter than its header, which then has an empty
  // payload.
  Bytes payload{message.begin() + std::min(message.size(), kEmdHeaderSize), message.end()};
  uint8_t sub_event = message.size() > 1 ? message[1] : 0;
  if (sub_event == MSF_OUTG_MESSAGE_ind) sub_event = MSF_OUTG_MESSAGE_ind + 1;
  if (sub_event == MSF_RELEASE_ind && State().old_release_codes) {
    const auto end_of_number = std::find(payload.begin(), payload.end(), 0);
    // The reason is the byte after the number's NUL. Both tests are needed, as the NUL may be
    // missing or may be the last byte. With old codes on, {'1', '2', 0, 0x10} goes out as {'1',
    // '2', 0, 3}.
    if (end_of_number != payload.end() && end_of_number + 1 != payload.end() &&
        IsOldReleaseReason(end_of_number[1]))
      end_of_number[1] = 3;
  }
  Bytes line{message.empty() ? uint8_t{0} : message[0], sub_event, static_cast<uint8_t>(payload.size())};
  line.insert(line.end(), payload.begin(), payload.end());
  return line;
}

// An empty queue or a failed write leaves the link idle, so it never waits for an answer to a
// message that did not go out.
bool SendHead(uint8_t sequence) {
  const bool sent = SioSendMessage(sequence);
  link().state = sent ? SioLinkState::kSentWaitSequence : SioLinkState::kIdle;
  return sent;
}

void StartSending() {
  link().toggle = 0;
  link().checksum = 0;
  link().tries = kSendTries;
  SendHead(0);
}

void OnDirection(uint8_t byte) {
  RestartLinkIdleTimer();
  if (byte == kPoll) {
    // A poll is answered by the first message itself, without an ACK before it.
    if (link().queue.empty() || !PollAllowed()) {
      Refuse(kPollRefused);
      return GoIdle();
    }
    return StartSending();
  }
  if (byte == kOffer) {
    // An offer is refused while messages wait here, so the peer has to poll these out before it
    // can send its own.
    if (!link().queue.empty() || !OfferAllowed()) {
      Refuse(kOfferRefused);
      return GoIdle();
    }
    // Flushed before the ACK, because what the peer sends after the ACK is the first message and
    // must not be thrown away.
    SioFlushInput();
    Write({ACK});
    link().toggle = 0;
    link().checksum = 0;
    link().state = SioLinkState::kReceiveSequence;
    return;
  }
  GoIdle();
}

void StoreByte(uint8_t byte) {
  Link& l = link();
  // A doubled DLE arrives here in state kDle, so the state has to be put back for the next byte.
  l.state = SioLinkState::kReceiveMessage;
  if (l.received.size() >= kReceiveBufferSize) {
    Refuse(kMessageRefused);
    return GoIdle();
  }
  l.received.push_back(byte);
  // The sum runs over the bytes after undoubling: DLE DLE on the line adds 0x10 once. The sequence
  // byte is not part of it.
  l.checksum += byte;
  // The receive buffer always holds the standard layout, with its two length bytes.
  if (State().old_msf && l.received.size() == 3) l.received.push_back(0);
}

void OnAnswer(uint8_t byte) {
  RestartLinkIdleTimer();
  Link& l = link();
  // A refusal {NAK, code} is also two bytes long. Its NAK lands in received_sequence, where it
  // matches neither 0 nor 0x80, and so counts as a failed try.
  if (l.received_sequence == l.toggle && byte == ACK) {
    // The head leaves the queue only now, since a repeat builds its frame from it again.
    SioQueueDropHead();
    if (l.queue.empty()) {
      SioFlushInput();
      Write({DLE, ETB, 0});
      return GoIdle();
    }
    l.toggle ^= kSequenceToggle;
    l.checksum = 0;
    l.tries = kSendTries;
    SioFlushInput();
    SendHead(l.toggle);
    return;
  }
  // With kSendTries at 3 a message goes out three times at most, under the same sequence byte.
  // After the third failure it is dropped, so that it cannot block those behind it.
  if (--l.tries > 0) {
    l.checksum = 0;
    SendHead(l.toggle);
    return;
  }
  SioQueueDropHead();
  GoIdle();
}

// The length counts the payload only, low byte first: 0x2C 0x01 is 300 and needs 304 stored bytes.
// For the old layout only the minimum size is tested.
bool LengthAgrees() {
  const Bytes& message = link().received;
  if (message.size() < kEmdHeaderSize) return false;
  if (State().old_msf) return true;
  return static_cast<size_t>(message[2] | message[3] << 8) == message.size() - kEmdHeaderSize;
}

bool OnChecksum(uint8_t byte) {
  RestartLinkIdleTimer();
  Link& l = link();
  const bool accepted = !l.sequence_mismatch && byte == l.checksum && LengthAgrees();
  SioFlushInput();
  if (accepted) {
    Write({l.received_sequence, ACK});
    // Flipped only on acceptance: after a refusal the same sequence byte is expected again with
    // the repeat.
    l.toggle ^= kSequenceToggle;
  } else {
    Write({NAK, kMessageRefused});
  }
  l.checksum = 0;
  // The exchange stays open after either answer, for the next message or a repeat. The received
  // bytes stay readable until the next sequence byte clears them.
  l.state = SioLinkState::kReceiveSequence;
  l.checksum_was_dle = byte == DLE;
  return accepted;
}

// After a checksum of 0x10, a DLE that no ETB, RS, ESC or EOT follows was the second half of that checksum,
// which a peer that frames as this end does sends twice.
bool RepeatsTheChecksum(uint8_t byte) { return byte != ETB && byte != RS && byte != ESC && byte != EOT; }

void OnDle(uint8_t byte) {
  switch (byte) {
    case DLE: return StoreByte(DLE);
    case ETB: link().state = SioLinkState::kEndOfTransfer; return;
    case RS: link().state = SioLinkState::kChecksum; return;
    case ESC:
      SioFlushInput();
      FlushPortQueues();
      Write({DLE, ETB, 1});
      return GoIdle();
    case EOT:
    default: SioFlushInput(); return GoIdle();
  }
}

}  // namespace

bool SioLinkRxByte(uint8_t byte) {
  Link& l = link();
  // The mark holds for just one byte after the checksum, so it is taken and cleared before
  // anything else.
  const bool after_dle_checksum = std::exchange(l.checksum_was_dle, false);
  // In kChecksum a 0x10 is the checksum itself, and in kDle it is the second byte of a pair. In
  // the other states it opens a DLE sequence.
  if (byte == DLE && l.state != SioLinkState::kChecksum && l.state != SioLinkState::kDle) {
    l.state = SioLinkState::kDle;
    l.dle_after_checksum = after_dle_checksum;
    return false;
  }
  switch (l.state) {
    case SioLinkState::kIdle:
      if (byte == ENQ) l.state = SioLinkState::kDirection;
      return false;
    case SioLinkState::kDirection: OnDirection(byte); return false;
    case SioLinkState::kReceiveSequence:
      l.received_sequence = byte;
      l.sequence_mismatch = byte != l.toggle;
      l.received.clear();
      l.state = SioLinkState::kReceiveMessage;
      return false;
    case SioLinkState::kReceiveMessage: StoreByte(byte); return false;
    case SioLinkState::kSentWaitSequence:
      l.received_sequence = byte;
      l.state = SioLinkState::kSentWaitAck;
      return false;
    case SioLinkState::kSentWaitAck: OnAnswer(byte); return false;
    case SioLinkState::kChecksum: return OnChecksum(byte);
    case SioLinkState::kEndOfTransfer: GoIdle(); return false;
    case SioLinkState::kDle:
      // A checksum of 0x10 comes as 10 10. The first ends kChecksum, the second leads here; if
      // 0x80 follows, the second DLE is forgotten and 0x80 is taken as the next sequence byte. The
      // call nests once only, as the state is no longer kDle.
      if (std::exchange(l.dle_after_checksum, false) && RepeatsTheChecksum(byte)) {
        l.state = SioLinkState::kReceiveSequence;
        return SioLinkRxByte(byte);
      }
      OnDle(byte);
      return false;
  }
  return false;
}

bool SioSendMessage(uint8_t sequence) {
  if (link().queue.empty()) return false;
  const Bytes& head = link().queue.front();
  const Bytes line = State().old_msf ? ToOldLayout(head) : head;
  Bytes frame{sequence};
  for (const uint8_t byte : line) {
    frame.push_back(byte);
    if (byte == DLE) frame.push_back(DLE);
  }
  frame.insert(frame.end(), {DLE, RS});
  if (!SioWrite(frame)) return false;
  // Stale input is dropped before the checksum goes out. The peer answers after the checksum, so a
  // flush behind it could lose the answer.
  SioFlushInput();
  const uint8_t checksum = Sum(line);
  // The checksum is taken before the doubling, and is itself sent twice when it equals DLE.
  return checksum == DLE ? SioWrite(Bytes{DLE, DLE}) : SioWrite(Bytes{checksum});
}

// The bytes are copied, so the caller's view may end. Nothing is sent until the peer polls.
void SioQueueAppend(ByteView message) { link().queue.emplace_back(message.begin(), message.end()); }

void SioQueueDropHead() {
  if (!link().queue.empty()) link().queue.pop_front();
}

void SioQueueClear() { link().queue.clear(); }

void ResetLink() {
  SioQueueClear();
  link().state = SioLinkState::kIdle;
}

namespace {

// A zero-terminated text of at most `limit` characters kept; the reader moves past its NUL.
std::string_view KeptText(wire::Reader& in, size_t limit) { return in.text().substr(0, limit); }

// The old set-up has its set-up octets after the texts, and two of them fewer.
std::optional<Bytes> ConvertOldSetup(ByteView payload) {
  wire::Reader in{payload};
  const uint8_t first = in.u8();
  const std::string_view number = KeptText(in, kNumberLimit);
  const std::string_view text = KeptText(in, kTextLimit);
  const std::string_view call_back = KeptText(in, kCallBackLimit);
  if (!in.ok()) return std::nullopt;
  wire::Writer out;
  // Six octets and a count byte must follow the texts. With less than these seven, only the texts
  // are passed on, under the sub-event of their own.
  if (in.remaining() < kSetupOctets + 1) {
    out.u8(first).text(number).text(text).text(call_back);
    return PackEmd(MsfEvent, MSFSetupReq_old1100, out.view());
  }
  const ByteView octets = in.bytes(kSetupOctets);
  // A count beyond the bytes that follow takes only those.
  const uint8_t count = static_cast<uint8_t>(std::min<size_t>(in.u8(), in.remaining()));
  // A zero goes in after the second octet: a b c d e f becomes a b 0 c d e f.
  out.u8(first).bytes(octets.first(2)).u8(0).bytes(octets.subspan(2));
  out.text(number).text(text).text(call_back).u8(count).bytes(in.bytes(count));
  return PackEmd(MsfEvent, MSF_SETUP_req, out.view());
}

}  // namespace

std::optional<Bytes> SioConvertOldMsf(ByteView message) {
  if (message.size() < kEmdHeaderSize || message[0] != MsfEvent) return std::nullopt;
  const ByteView payload = message.subspan(kEmdHeaderSize);
  switch (message[1]) {
    case MSF_SETUP_req: return ConvertOldSetup(payload);
    case MSF_DISP_req:
    case MSF_CONNECT_res:
    case MSF_RELEASE_req:
    case PP_STATUS_req:
    case MSF_ASCII_STR_req:
    case MSF_MENU_SELECT_SETUP_req: return PackEmd(MsfEvent, message[1], payload);
    case MSF_CLMSFIXED_req: {
      // The search starts at the second byte, since the first is no part of the text and may be
      // zero. An empty payload has no second byte and is refused below, like a text without its
      // NUL.
      const auto end = payload.empty() ? payload.end() : std::find(payload.begin() + 1, payload.end(), 0);
      if (end == payload.end()) return std::nullopt;
      Bytes converted{payload.begin(), end + 1};
      // An extra text "0" goes in behind the first one: {1, '5', 0, x} becomes {1, '5', 0, '0', 0,
      // x}.
      converted.insert(converted.end(), {'0', 0});
      converted.insert(converted.end(), end + 1, payload.end());
      return PackEmd(MsfEvent, MSF_CLMSFIXED_req, converted);
    }
    default: return std::nullopt;
  }
}

}  // namespace serial
