// The TAP receiver: the logon exchange, the transaction blocks (STX, pager ID, message, ETB or ETX, three
// checksum characters, CR), their checksum and the answers, fed one byte at a time.
#include <algorithm>
#include <utility>

#include "lib/qsf/text.h"
#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr char STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06, LF = 0x0A, CR = 0x0D, NAK = 0x15, ETB = 0x17;
constexpr char ESC = 0x1B, RS = 0x1E, US = 0x1F;

// Counts everything stored for a block, the STX and the field ends included, but not the checksum
// characters, which are collected apart.
constexpr size_t kBlockLimit       = 1023;
// Reached only through control characters, which InChecksum collects without refusing; a fourth
// printable character is refused long before.
constexpr size_t kChecksumLimit    = 19;
// Room for ESC, three characters of service prefix and a password of seven: 1 + 3 + 7 = 11. The CR
// that ends the line is judged before the limit is tested, so it needs no room.
constexpr size_t kLogonLimit       = 11;
constexpr size_t kFieldSearchLimit = 80;
constexpr size_t kResponseLimit    = 99;
constexpr size_t kIdTraceLimit     = 25;
constexpr int    kFieldsOfABlock   = 5;   // CRs: a count of exactly five drops the block
constexpr auto   kPromptDelay      = 250ms;
constexpr auto   kLogonDelay       = 500ms;
constexpr auto   kAcceptDelay      = 100ms;
constexpr auto   kRefuseDelay      = 200ms;
constexpr auto   kNoDelay          = 0ms;

// Indexed by the numeric value of LinkState, so the order must follow that enumeration.
constexpr const char* kStateNames[] = {
    "TapWaitStartingCR or TapSioWaitDCDState", "TapWaitSTT", "TapWaitSTX", "TapWaitCRUS", "TapWaitEtbOrEtx",
    "TapAfterETBWaitCheckSum", "TapAfterUSWaitCheckSum", "TapAfterETXWaitCheckSum", "TapAfterEotWaitCR",
};
// clang-format on

struct DataLink {
  LinkState state = LinkState::TapWaitStartingCR;
  // Holds the STX and all field ends as well as the text, because the checksum is summed over
  // exactly these bytes. While a logon is awaited it holds the logon line instead.
  std::string block;
  // Collected with the CR that ends it; the first three characters are the checksum.
  std::string checksum;
  // CRs and LFs received in a row; any other byte sets it back to 0.
  int line_ends = 0;
  bool logged_on = false;
  // The rest of a logon line refused as too long, which may hold the terminal's password: hidden in the log
  // up to the next control character.
  bool rest_hidden = false;
  bool logon_refused = false;  // and the logon not begun again
  // A field (US) or a transaction (ETB) continued in the next block: the pager ID and the message so far.
  struct Carried {
    std::string id;
    std::string message;
    bool next_field = false;  // the next block begins a field of its own
  };
  // Set when a block ending in US or ETB is accepted. A refused checksum leaves it in place, so
  // the terminal can send that block again and the page still continues; overflow, logoff, a
  // missing logon, a reset or the final ETX clear it.
  std::optional<Carried> carried;
} link;

const char* Name(LinkState state) { return kStateNames[static_cast<size_t>(state)]; }
const char* Name() { return Name(link.state); }

const std::string& ServiceString() { return Config().service_string; }
// At most the first three characters are compared at logon, however long the configured service
// string is.
std::string ServicePrefix() { return ServiceString().substr(0, 3); }
// Compares with two characters, a backslash and an n, not with a line feed. This setting
// suppresses the "ID=" prompt after a CR and lifts the need for a logon.
bool NoLineEndLogon() { return ServiceString() == "\\n"; }

// Only with a password does a block need a logon first.
bool LogonRequired() { return !Config().password.empty() && !Config().no_login && !NoLineEndLogon(); }

// Where the password begins in a logon line, or npos when the line does not begin with the service string.
size_t PasswordStart(std::string_view line) {
  // The ESC is optional: for service string PG1, "PG1abc" gives 3, and the same line after an ESC
  // gives 4. With an empty service string every line matches and the password begins at once.
  const size_t start = !line.empty() && line[0] == ESC ? 1 : 0;
  return line.substr(start).starts_with(ServicePrefix()) ? start + ServicePrefix().size() : std::string::npos;
}

// Where what may be a password begins: after the service string, and after the ESC of any logon whose
// service string is not this one's, for the password is then anywhere in the rest.
size_t SecretStart(std::string_view line) {
  const size_t start = PasswordStart(line);
  if (start != std::string::npos) return start;
  return !line.empty() && line[0] == ESC ? 1 : std::string::npos;
}

// A logon line as traces show it.
std::string Masked(std::string line) {
  const size_t start = SecretStart(line);
  if (start == std::string::npos) return line;
  // Each hidden character becomes one asterisk, so the length still shows: ESC, "PG1abc", CR is
  // traced as ESC, "PG1***", CR.
  for (size_t i = start; i < line.size(); ++i)
    if (line[i] != CR && line[i] != LF) line[i] = '*';
  return line;
}

using TransitionText = std::string (*)(const char* from, const char* to);

// Moves to `state`, and traces it when the TAP log records or `always`.
void Enter(LinkState state, TransitionText text, bool always = false) {
  // Must be taken before the assignment, for Name() reads the current state. The text is built
  // only when it will be traced.
  const char* from = Name();
  link.state = state;
  if (always || Recording()) TapTrace(5, "%s", text(from, Name()).c_str());
}

// The traces of the state changes, by what caused them.
// clang-format off
std::string OnStx(const char* f, const char* t)       { return Format("<STX> received in state '%s' - new state '%s'\n", f, t); }
std::string OnStxQuoted(const char* f, const char* t) { return Format("<STX> received in state '%s - new state '%s'\n", f, t); }
std::string OnEot(const char* f, const char* t)       { return Format("<EOT> received in state '%s' - new state '%s'\n", f, t); }
std::string OnEtx(const char* f, const char* t)       { return Format("<ETX> received in state '%s' - new state '%s'\n", f, t); }
std::string OnEsc(const char* f, const char* t)       { return Format("<Esc> received in state '%s' - new state '%s'\n", f, t); }
std::string OnUs(const char* f, const char* t)        { return Format("<US> received in state '%s' - new state '%s'\n", f, t); }
std::string OnCr(const char* f, const char* t)        { return Format("<CR> received in state '%s' - new state '%s'\n", f, t); }
// clang-format on

void SendTapResponse(ResponseText text) {
  // Nothing is sent unless ResponseCodes is on; the ACK and NAK answers go out separately and do
  // not depend on it. The CR is added after the cut, so a long text cannot lose it.
  if (Config().response_codes) SendToPager(kNoDelay, Config().texts[text].substr(0, kResponseLimit) + CR);
}

void SendTapResponse(std::string_view text) {
  if (Config().response_codes) SendToPager(kNoDelay, std::string{text.substr(0, kResponseLimit)} + CR);
}

// Throws away whatever was collected before, which is how an STX or ESC in the middle of a block
// starts afresh.
void StartBlock(char first) { link.block.assign(1, first); }

// Returns 1 so that a handler can refuse and finish in one statement. The state is left to the
// caller.
int Refuse(std::chrono::milliseconds delay) {
  SendToPager(delay, std::string{NAK, CR});
  return 1;
}

// A block that would pass its buffer is dropped whole.
int Overflow() {
  link.block.clear();
  // A continued page is lost with the block: keeping the first part would join it to a later,
  // unrelated block.
  link.carried.reset();
  link.state = LinkState::TapWaitSTX;
  ++Stats().blocks_refused;
  return Refuse(kRefuseDelay);
}

// False means the block already holds 1023 bytes and the byte was not stored. Callers must then
// return Overflow().
bool Append(char byte) {
  if (link.block.size() >= kBlockLimit) return false;
  link.block.push_back(byte);
  return true;
}

int OnStartingCr(char byte) {
  // A block may begin without any logon. Whether one was needed is decided in CompleteChecksum,
  // once the whole block is in.
  if (byte == STX) {
    StartBlock(STX);
    Enter(LinkState::TapWaitCRUS, OnStxQuoted);
    return 0;
  }
  link.block.clear();
  if (byte == EOT) Enter(LinkState::TapAfterEotWaitCR, OnEot);
  // Without logons no prompt is sent; every byte other than STX and EOT is simply answered with a
  // CR.
  if (Config().no_login) {
    if (byte != EOT) SendToPager(kAcceptDelay, std::string{CR});
    return 0;
  }
  TapTrace(2, "NoLogin = %d \n", 0);
  // An EOT has already changed the state above and leaves here too, since it is not a CR.
  if (byte != CR || NoLineEndLogon()) return 0;
  Enter(LinkState::TapWaitSTT, OnCr);
  SendToPager(kPromptDelay, "ID=");
  return 1;
}

// A terminal that has its logon refused sends it again, or starts over with a CR, which is prompted anew.
int RefuseLogon() {
  link.block.clear();
  // The state stays at TapWaitSTT, so the next line is judged as a new attempt. The flag lets a
  // bare CR in its place bring the "ID=" prompt again.
  link.logon_refused = true;
  return Refuse(kRefuseDelay);
}

int JudgeLogon() {
  // A reference to the shared block, which RefuseLogon empties, so the line has to be traced
  // before that call.
  const std::string& line = link.block;
  const size_t start = PasswordStart(line);
  if (start != std::string::npos) {
    // The 1 taken off is the line end: ESC, "PG1abc", CR has 8 bytes and the password starts at 4,
    // which leaves 8 - 1 - 4 = 3 characters, "abc".
    const std::string_view given = std::string_view{line}.substr(start, line.size() - 1 - start);
    // With no password configured, whatever follows the service prefix is accepted. Otherwise the
    // whole rest must match, not just its beginning.
    if (!Config().password.empty() && given != Config().password) {
      link.logged_on = false;
      SendTapResponse(kText509);
      return RefuseLogon();
    }
    link.logged_on = true;
    link.state = LinkState::TapWaitSTX;
    TapTrace(5, "%s <CR> received in state '%s' - new state '%s'\n", Masked(line).c_str(), "TapWaitSTT",
             Name());
    SendTapResponse("110 1.8");
    SendTapResponse(kText114);
    SendToPager(kLogonDelay, std::string{ACK, CR, ESC, '[', 'p', CR});
    return 1;
  }
  // A line end alone is passed over without an answer or a change of state.
  if (line.size() <= 1) return 0;
  link.logged_on = false;
  // Up to two characters and the line end count as noise: the receiver goes back to waiting for a
  // CR and sends no NAK. From four bytes on the line is refused as a failed logon.
  if (line.size() <= 3) {
    Enter(LinkState::TapWaitStartingCR, OnCr);
    return 0;
  }
  if (Recording())
    TapTrace(5, "State: TapWaitSTT: Error RecStr '%s' != CheckStr '%s' \n", Masked(line).c_str(),
             (ESC + ServiceString()).substr(0, 4).c_str());
  return RefuseLogon();
}

int OnLogonString(char byte) {
  // A CR ends the line under every setting. An LF does so only with 2 and is otherwise dropped
  // before it reaches the block.
  const bool lf_ends = Config().eol == 2;
  switch (byte) {
    case ESC: StartBlock(ESC); return 0;
    case STX:
      StartBlock(STX);
      link.logon_refused = false;
      Enter(LinkState::TapWaitCRUS, OnStx);
      return 0;
    case LF:
      if (!lf_ends) return 0;
      break;
    default: break;
  }
  // The exchange clears the flag as it is read, so one refusal leads to one new prompt. This comes
  // before push_back because the test needs the block still empty.
  if ((byte == CR || byte == LF) && link.block.empty() && std::exchange(link.logon_refused, false)) {
    SendToPager(kPromptDelay, "ID=");
    return 1;
  }
  link.block.push_back(byte);
  if (byte == CR || byte == LF) {
    link.logon_refused = false;
    return JudgeLogon();
  }
  // Eleven characters may wait for their line end; the twelfth that is not one gets the line
  // refused.
  if (link.block.size() <= kLogonLimit) return 0;
  link.logged_on = false;
  // The state change below would make HidesReceivedByte show the bytes still to come, as it looks
  // at the line only in TapWaitSTT. This flag keeps them hidden.
  link.rest_hidden = SecretStart(link.block) != std::string::npos;
  Enter(LinkState::TapWaitStartingCR, OnStx);
  return Refuse(kRefuseDelay);
}

int OnBetweenBlocks(char byte) {
  // The block just answered stays in place until the next byte arrives, and is dropped here.
  link.block.clear();
  // Only the configured line end counts here: with 2 a CR falls through to the unexpected
  // characters below, which are answered without a NAK and leave the state alone.
  const bool line_end = Config().eol == 2 ? byte == LF : byte == CR;
  if (line_end) {
    Enter(LinkState::TapWaitStartingCR, OnCr);
    SendTapResponse(kText502);
    return Refuse(kNoDelay);
  }
  switch (byte) {
    case STX:
      StartBlock(STX);
      Enter(LinkState::TapWaitCRUS, OnStxQuoted);
      return 0;
    // An ETX outside a block gets RS and CR as its answer, and a new start is awaited.
    case ETX:
      Enter(LinkState::TapWaitStartingCR, OnEtx);
      SendToPager(kNoDelay, std::string{RS, CR});
      return 1;
    case EOT: Enter(LinkState::TapAfterEotWaitCR, OnEot); return 0;
    case ESC:
      StartBlock(ESC);
      Enter(LinkState::TapWaitSTT, OnEsc);
      return 0;
    default:
      TapTrace(5, "Unexpected '%c' received in state '%s'\n", byte, "TapWaitSTX");
      SendTapResponse(kText502);
      return 0;
  }
}

void CheckforDNAndAskDB() {
  const std::string_view block = std::string_view{link.block}.substr(0, kBlockLimit);
  const auto count = static_cast<int>(std::ranges::count(block, CR));
  // Two field ends in a row or a fifth one give the block up without a NAK: STX, "123", CR, CR is
  // dropped this way. The bytes themselves go when OnStartingCr receives the next one.
  if (block.find(std::string{CR, CR}) != std::string_view::npos || count == kFieldsOfABlock) {
    link.state = LinkState::TapWaitStartingCR;
    return;
  }
  if (!Recording()) return;
  const size_t id_start = block.starts_with(STX) ? 1 : 0;
  // EndField is called just after a CR has been stored, so the search finds one.
  const std::string id{block.substr(id_start, std::min(block.find(CR) - id_start, kIdTraceLimit))};
  TapTrace(5, "%s, count %d, DN '%s', RecString '%s' \n", "CheckforDNAndAskDB", count, id.c_str(),
           link.block.c_str());
}

void EndField() {
  Enter(LinkState::TapWaitEtbOrEtx, OnCr);
  link.checksum.clear();
  // Must come after Enter, because it may replace the state just set with TapWaitStartingCR.
  CheckforDNAndAskDB();
}

int InField(char byte) {
  switch (byte) {
    case CR:
      if (!Append(CR)) return Overflow();
      // STX and CR alone make an empty field. It is discarded without an answer.
      if (link.block.size() <= 2) {
        TapTrace(5, "<CR> received in state '%s' - flush too short string'%s'\n", "TapWaitCRUS",
                 link.block.c_str());
        link.block.clear();
        Enter(LinkState::TapWaitStartingCR, OnCr, true);
        return 0;
      }
      EndField();
      return 0;
    case LF:
      // The setting decides what an LF does: with 1 it is stored as text and counts in the
      // checksum, with 2 it is stored as a CR and ends the field, with any other value it is
      // ignored.
      if (Config().eol == 1 && !Append(LF)) return Overflow();
      if (Config().eol != 2) return 0;
      if (!Append(CR)) return Overflow();
      EndField();
      return 0;
    // A US leads straight to the checksum, with no CR needed before it.
    case US:
      if (!Append(US)) return Overflow();
      Enter(LinkState::TapAfterUSWaitCheckSum, OnUs);
      link.checksum.clear();
      return 0;
    case ESC:
      Enter(LinkState::TapWaitSTT, OnEsc);
      StartBlock(ESC);
      return 0;
    case STX:
      if (Recording())
        TapTrace(5, "<Stx> received in state '%s' - flush '%s'\n", "TapWaitCRUS", link.block.c_str());
      StartBlock(STX);
      return 0;
    // ETB and ETX have no case of their own here. They end a block only directly after a field
    // end, in AfterField; elsewhere they are stored like text.
    default: return Append(byte) ? 0 : Overflow();
  }
}

int AfterField(char byte) {
  // Stored before it is looked at, because the closing ETB or ETX belongs to the checksum. Any
  // other byte but ESC is the first of the next field.
  if (!Append(byte)) return Overflow();
  link.checksum.clear();
  switch (byte) {
    case ETB: Enter(LinkState::TapAfterETBWaitCheckSum, OnCr); return 0;
    case ETX: Enter(LinkState::TapAfterETXWaitCheckSum, OnCr); return 0;
    case ESC:
      Enter(LinkState::TapWaitSTT, OnEsc);
      StartBlock(ESC);
      return 0;
    default: Enter(LinkState::TapWaitCRUS, OnCr); return 0;
  }
}

bool CheckTapChecksum() {
  unsigned sum = 0;
  // TAP sums the 7-bit values of the characters.
  for (const char c : link.block) sum += static_cast<uint8_t>(c) & 0x7F;
  // Twelve bits, for three characters of four bits each. STX, "1", CR, "A", CR, ETX sums to 2 + 49
  // + 13 + 65 + 13 + 3 = 145, which is 0x091 and is sent as "091".
  sum &= 0xFFF;
  unsigned received = 0;
  // Only the low four bits of each character count, since values from 10 to 15 are sent as the
  // characters after '9': a colon (0x3A) stands for 10. InChecksum makes sure that three
  // characters are there.
  for (size_t i = 0; i < 3; ++i) received = received << 4 | (static_cast<uint8_t>(link.checksum[i]) & 0xF);
  if (sum == received) {
    TapTrace(5, "TAP Checksum OK \n");
    return true;
  }
  const std::string computed{static_cast<char>('0' + (sum >> 8)), static_cast<char>('0' + (sum >> 4 & 0xF)),
                             static_cast<char>('0' + (sum & 0xF))};
  const std::string note =
      Format("TAP Checksum error: '%s' Calculated %03X [%s], received %03X [%s]\n", link.block.c_str(), sum,
             computed.c_str(), received, link.checksum.substr(0, 3).c_str());
  TapTrace(2, "%s", note.c_str());
  TapLogAdd(LogKind::kChecksumNote, LogSide::kTerminal, note);
  return false;
}

int RefuseChecksum(char byte) {
  // Fetched before the state changes, so that the trace names the state in which the byte came.
  const char* state = Name();
  link.state = LinkState::TapWaitSTX;
  TapTrace(5, "Unexpected '%02Xh' received in state '%s' - Collected Checksum: '%s' \n",
           static_cast<uint8_t>(byte), state, link.checksum.c_str());
  SendTapResponse(kText502);
  ++Stats().blocks_refused;
  return Refuse(kRefuseDelay);
}

// The end of a field within the first 80 bytes of the block, or the 80th byte.
size_t FieldEnd(std::string_view block, size_t from, bool message) {
  // An ID ends at the first CR. A message ends at a US, or at a CR directly followed by ETX, ETB
  // or US; other CRs belong to it and are blanked later. A message starting at byte 6 can
  // therefore give at most 80 - 6 = 74 characters.
  const size_t limit = std::min(block.size(), kFieldSearchLimit);
  for (size_t i = from; i < limit; ++i) {
    if (block[i] != CR && !(message && block[i] == US)) continue;
    if (!message || block[i] == US) return i;
    if (i + 1 < block.size() && (block[i + 1] == ETX || block[i + 1] == ETB || block[i + 1] == US)) return i;
  }
  // Not less than `from`, because callers subtract `from` to get a length and a smaller result
  // would wrap.
  return std::max(limit, from);
}

std::string Blanked(std::string text) {
  for (char& c : text)
    if (static_cast<uint8_t>(c) < 0x20) c = ' ';
  return text;
}

int AcceptBlock() {
  const std::string_view block = link.block;
  const size_t start = block.starts_with(STX) ? 1 : 0;
  // Kept because the state is overwritten further down, while how the block ended still decides
  // whether the page is complete.
  const LinkState ended_by = link.state;
  std::string id, message;
  if (link.carried) {
    id = link.carried->id;
    message = link.carried->message;
    if (link.carried->next_field && !message.empty()) message += CR;  // blanked below, as every field end
    // In a continued block there is no pager ID: everything after the STX is message.
    message += block.substr(start, FieldEnd(block, start, true) - start);
  } else {
    const size_t id_end = FieldEnd(block, start, false);
    id = std::string{block.substr(start, id_end - start)};
    // Held to the block's size because substr throws when it starts beyond the end, as it would
    // for a block without a field end.
    const size_t text_start = std::min(id_end + 1, block.size());
    // A transaction continued after its pager ID has its message in the next block.
    const bool id_alone = ended_by == LinkState::TapAfterETBWaitCheckSum && text_start + 1 == block.size();
    // For STX, "123", CR, ETB the ID ends at 4 and the text starts at 5, the last of 6 bytes.
    // Without this test the ETB itself would be taken as the message and appear as a blank in the
    // finished page.
    if (!id_alone)
      message = std::string{block.substr(text_start, FieldEnd(block, text_start, true) - text_start)};
  }
  // A field joined over several blocks is held to what one block may carry.
  if (message.size() > kBlockLimit) return Overflow();
  message = Blanked(message);
  link.state = LinkState::TapWaitSTX;
  if (ended_by == LinkState::TapAfterUSWaitCheckSum || ended_by == LinkState::TapAfterETBWaitCheckSum) {
    // The field (US) or the transaction (ETB) goes on in the next block; the page is handed on when that
    // ends with ETX.
    link.carried = DataLink::Carried{
        .id = id, .message = message, .next_field = ended_by == LinkState::TapAfterETBWaitCheckSum};
    // The part is acknowledged so that the terminal sends the next block, but neither counted nor
    // answered with a response text, as the page is not complete.
    SendToPager(kAcceptDelay, std::string{ACK, CR});
    return 1;
  }
  link.carried.reset();
  TapTrace(5, "Page rec. for '%s', msg. text '%s' \n", id.c_str(), message.c_str());
  ++Stats().pages_received;
  // The page is handed on before the acknowledgement is sent, and the ACK then follows whatever
  // becomes of the page there.
  TapPageReceived(id, message);
  if (Recording()) TapTrace(5, "<CR> received in state '%s' - new state '%s'\n", Name(ended_by), Name());
  SendTapResponse(kText211);
  SendToPager(kAcceptDelay, std::string{ACK, CR});
  ++Stats().pages_acknowledged;
  return 1;
}

int CompleteChecksum() {
  if (Recording()) TapTrace(5, "Checksum received in state '%s' \n", Name());
  // When checksums are ignored, InChecksum still insists on their form: three characters and a CR.
  if (Config().ignore_checksum == 0 && !CheckTapChecksum()) {
    const char* state = Name();
    link.state = LinkState::TapWaitSTX;
    if (Recording()) {
      TapTrace(3, "%02Xh received in state %s', rec. string %s, rec. checksum %s\n", CR, state,
               link.block.c_str(), link.checksum.c_str());
      TapTrace(5, "%c received in state '%s' - new state '%s'\n", CR, state, Name());
    }
    SendTapResponse(kText514);
    ++Stats().blocks_refused;
    return Refuse(kRefuseDelay);
  }
  if (LogonRequired() && !link.logged_on) {
    // Without the logon that the password asks for, no page is taken.
    link.carried.reset();
    // Back to the start, so that a CR from the terminal brings the "ID=" prompt and the logon can
    // be made.
    link.state = LinkState::TapWaitStartingCR;
    ++Stats().blocks_refused;
    SendTapResponse(kText509);
    return Refuse(kRefuseDelay);
  }
  if (Recording()) {
    TapTrace(5, "<CR> received in state '%s' - Checksum Accepted \n", Name());
    TapTrace(3, "Page rec. is '%s' Checksum is '%s'\n", link.block.c_str(), link.checksum.c_str());
  }
  return AcceptBlock();
}

int InChecksum(char byte) {
  if (link.checksum.size() >= kChecksumLimit) return RefuseChecksum(byte);
  link.checksum.push_back(byte);
  // Includes the byte just stored, so "more than 3" on a CR means that at least three characters
  // came before it. "09" and CR collects 3 and is refused; "091" and CR collects 4 and is judged.
  const size_t collected = link.checksum.size();
  switch (byte) {
    case CR: return collected > 3 ? CompleteChecksum() : RefuseChecksum(byte);
    case LF: return collected > 3 ? RefuseChecksum(byte) : 0;
    case ESC:
      Enter(LinkState::TapWaitSTT, OnEsc, true);
      StartBlock(ESC);
      return 0;
    default:
      // Other control characters are traced and tolerated, but they stay in the collected string
      // and take up a place.
      if (static_cast<uint8_t>(byte) < 0x20) {
        TapTrace(5, "In state '%s' an unexpected character rec. <%02X>\n", Name(),
                 static_cast<uint8_t>(byte));
        return 0;
      }
      return collected > 3 ? RefuseChecksum(byte) : 0;
  }
}

int OnLogoff(char byte) {
  switch (byte) {
    case CR:
      // The logon ends only with this CR after the EOT. A page still waiting for its continuation
      // is dropped with it.
      link.logged_on = false;
      link.carried.reset();
      SendTapResponse(kText115);
      SendToPager(kNoDelay, std::string{ESC, EOT, CR});
      Enter(LinkState::TapWaitStartingCR, OnCr, true);
      return 1;
    case ESC:
      StartBlock(ESC);
      Enter(LinkState::TapWaitSTT, OnEsc, true);
      return 0;
    case STX:
      TapTrace(5, "<Stx> received in state '%s' - flush '%s'\n", "TapAfterEotWaitCR", link.block.c_str());
      StartBlock(STX);
      return 0;
    default:
      // An EOT not followed by a CR is no logoff: the logon stands and the next block is awaited.
      link.state = LinkState::TapWaitSTX;
      TapTrace(5, "None <CR> received in state '%s' - new state '%s'\n", "TapAfterEotWaitCR", Name());
      return 0;
  }
}

}  // namespace

int TapDataLinkLayerHandler(uint8_t value) {
  const auto byte = static_cast<char>(value);
  if (value < 0x20) link.rest_hidden = false;
  if (byte == CR || byte == LF) {
    ++link.line_ends;
    if (link.line_ends > 2)
      TapTrace(2, "%s c: %02X * %d (state %s) \n", "TapDataLinkLayerHandler", value, link.line_ends, Name());
    // The fifth line end in a row forces a restart from any state. The state changes before the
    // dispatch below, so that same byte is already handled by OnStartingCr and, if it is a CR, can
    // bring the prompt. CR LF pairs count twice.
    if (link.line_ends > 4) {
      link.state = LinkState::TapWaitStartingCR;
      link.line_ends = 0;
    }
  } else {
    link.line_ends = 0;
  }
  // Without logons an STX begins a new block from every state, and one still unfinished is
  // abandoned.
  if (byte == STX && Config().no_login) {
    link.state = LinkState::TapWaitStartingCR;
    link.line_ends = 0;
  }
  switch (link.state) {
    case LinkState::TapWaitStartingCR: return OnStartingCr(byte);
    case LinkState::TapWaitSTT: return OnLogonString(byte);
    case LinkState::TapWaitSTX: return OnBetweenBlocks(byte);
    case LinkState::TapWaitCRUS: return InField(byte);
    case LinkState::TapWaitEtbOrEtx: return AfterField(byte);
    case LinkState::TapAfterETBWaitCheckSum:
    case LinkState::TapAfterUSWaitCheckSum:
    case LinkState::TapAfterETXWaitCheckSum: return InChecksum(byte);
    case LinkState::TapAfterEotWaitCR: return OnLogoff(byte);
  }
  return 0;
}

void ResetDataLink(bool end_logon) {
  link.state = LinkState::TapWaitStartingCR;
  link.logon_refused = false;
  link.block.clear();
  link.checksum.clear();
  link.carried.reset();
  // The logon is kept unless the caller asks for its end. The run of line ends and the hiding of a
  // refused line's rest are not touched here.
  if (end_logon) link.logged_on = false;
}

LinkState DataLinkState() { return link.state; }

// Must be asked before the byte goes to TapDataLinkLayerHandler, since it compares the byte with
// what is already in the block.
bool HidesReceivedByte(uint8_t byte) {
  if (link.rest_hidden) return true;
  if (link.state != LinkState::TapWaitSTT) return false;
  if (PasswordStart(link.block) != std::string::npos) return true;
  if (link.block.empty() || link.block[0] != ESC) return false;
  // After the ESC only the service string itself is shown, as it is typed.
  const std::string_view typed = std::string_view{link.block}.substr(1);
  const std::string prefix = ServicePrefix();
  // With PG1 as service string and ESC, "P" received, a G is shown and an X is hidden. The length
  // test comes first so that the index stays inside the prefix.
  return !(typed.size() < prefix.size() && prefix.starts_with(typed) &&
           prefix[typed.size()] == static_cast<char>(byte));
}

}  // namespace paging
