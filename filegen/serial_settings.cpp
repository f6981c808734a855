// The serial ports in the settings report: the RS232 settings of each shelf's port and, where the port speaks
// TAP, its paging settings. The walk goes from shelf to shelf behind the sequencer's first request.
#include <array>

#include "filegen/sections.h"
#include "filegen/settings_file.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr EmdSubEvent kRs232SetupReq = 0xB0;
constexpr EmdSubEvent kTapSetupReq = 0xB2;
constexpr EmdSubEvent kTapStatisticsReq = 0xF2;
constexpr uint8_t kTapProtocol = 2;
constexpr size_t kTapTextsAt = 53;
constexpr uint8_t kMostSimultaneousHandsets = 12;
constexpr uint8_t kDefaultSimultaneousHandsets = 3;
constexpr size_t kPortNamed = 3;  // shelf, card and port

constexpr int kResponseCodes[] = {111, 112, 113, 114, 115, 211, 212, 213, 214, 501, 502, 503, 504,
                                  505, 506, 507, 508, 509, 510, 511, 512, 513, 514, 515, 516, 517};

// A byte of the answer by its offset; 0 past its end.
class Fields {
 public:
  explicit Fields(ByteView payload) : payload_(payload) {}
  uint8_t operator[](size_t at) const { return at < payload_.size() ? payload_[at] : 0; }
  uint16_t le16(size_t at) const { return static_cast<uint16_t>((*this)[at] | (*this)[at + 1] << 8); }
  ByteView from(size_t at) const { return at < payload_.size() ? payload_.subspan(at) : ByteView{}; }

 private:
  ByteView payload_;
};

// The port settings give their bit counts as digits.
int DigitValue(uint8_t c) { return c >= '0' && c <= '9' ? c - '0' : c; }

void WriteRs232Line(ReportFile& file, const Fields& p, std::string_view baud_rate) {
  const uint8_t shelf = p[0];
  const uint8_t card = p[1];
  const std::string baud = Format("%6s", std::string{baud_rate}.c_str());
  if (card == 0) {
    file.Print("Shelf: %d, CPU card, Port %d: RS232 settings: %s,%d,%d,%c ", shelf, p[2], baud.c_str(),
               DigitValue(p[6]), DigitValue(p[7]), p[8]);
  } else {
    file.Print("Shelf: %d, Card: %d, Port %d: RS232 settings: %s,%d,%d,%c ", shelf, card, p[2], baud.c_str(),
               DigitValue(p[6]), DigitValue(p[7]), p[8]);
  }
  switch (p[9]) {
    case 0: file.Write(" No flow ctrl."); break;
    case 1: file.Write(" CTS/RTS "); break;
    case 2: file.Write(" OFF/XON "); break;
    default: break;
  }
  if (p[10] == 1) file.Write(" Init modem ");
  if (p[10] == 0) file.Write(" Don't init modem ");
  switch (p[11]) {
    case 0: file.Write("  Standard EMD  "); break;
    case 1: file.Write("  Old style VXR1100 MSF  "); break;
    case 2: file.Write("  TAP 1.8  "); break;
    default: file.Print(" Error in protocol setting  (%d) ", p[11]); break;
  }
  file.Print(" (%04X)\n", p.le16(4));
  if (p[11] == kTapProtocol) return;
  if (shelf == 1)
    file.Write("Telocator Alphanumeric Protocol setting is only shown, if TAP protocol is chosen\n");
  if (shelf == Run().shelves) file.Write("\n");
}

// The walk's next step after a shelf's port; the TAP answer's too. An answer that does not name its port
// cannot tell the walk where it is, and ends it.
void NextShelf(const Fields& p, size_t length) {
  if (length < kPortNamed) return ReportSequencer();
  if (p[0] < Run().shelves)
    return SendEmdRequest(SystemOptionsEvent, kRs232SetupReq,
                          Bytes{static_cast<uint8_t>(p[0] + 1), p[1], p[2]});
  ReportSequencer();
}

const char* EndOfLineText(uint8_t code) {
  switch (code) {
    case 0: return "Auto detect";
    case 1: return "CR (0x0D)";
    case 2: return "LF (0x0A)";
    case 3: return "CR+LF (0x0D 0x0A) [Not supported]";
    case 4: return "LF+CR (0x0A 0x0D) [Not supported]";
    default: return "Invalid EOL character";
  }
}

void WritePaging(ReportFile& file, const Fields& p) {
  switch (p[8]) {
    case 0:
      file.Write(
          "Send page text as SMSsetupReq. (Requires H1XX or H2XX handsets with firmware PCS13Fa or newer) "
          "\n");
      break;
    case 1: file.Write("Send page text as MSFsetupReq.   \n"); break;
    default: file.Write("Send page is NOT set to either SMSsetupReq(0) or MSFsetupReq (1).\n"); break;
  }
  file.Print("SMSsetup parameters: Action %02X,  Response enabler: %02X, LED ctrl: %02X\n", p[16], p[17],
             p[18]);
  file.Print("Icon no: %02X,     Priority & Colour: %02X,   SetupSpec1: %02X,   Alert tone: %02X\n", p[19],
             p[20], p[21], p[22]);
  file.Print("Alert pattern: %02X,   Alert volume: %02X,   Alert timeout: %d,  Display timeout: %d \n", p[23],
             p[24], p[25], p[26]);
  file.Print("Protocol timeouts in seconds: T1:%d,  T2:%d,  T3:%d,  T4:%d,  T5:%d [Not supported]\n", p[37],
             p[38], p[39], p[40], p[41]);
  file.Print("Protocol retry limits . . . : N1:%d,  N2:%d,  N3:%d [Not supported]\n", p[42], p[43], p[44]);
  file.Print("Max session per login: %d, Max log on time: %d [Both: Not supported] \n", p.le16(45),
             p.le16(47));
}

void WriteCallBackNumber(ReportFile& file, const Fields& p, const std::string& prefix) {
  file.Write("Extract CBN: ");
  file.Write(p[49] ? "Yes," : "No,");
  file.Write("  Remove CBN from text: ");
  file.Write(p[50] ? "Yes," : "No,");
  constexpr char kStartType[] = "Start type of CBN: ";
  switch (p[51]) {
    case 'P': file.Print("%s %s, position is %d \n", kStartType, " position in text string ", p[52]); break;
    case 'S': file.Print("%s %s '%c' \n", kStartType, " CallBacknumber after letter", p[52]); break;
    default: file.Print("%s %s \n", kStartType, " First cipher in text is start of CallBackNumber "); break;
  }
  file.Print("Prefix to add in front of CBN (CallBacknumber) '%s' .", prefix.c_str());
  file.Write(p[28] == 1 ? " Add '#' to end of call back number\n"
                        : " Don't add '#' to end of call back number\n");
}

void WriteTapSection(ReportFile& file, const Fields& p) {
  std::array<std::string, 6 + std::size(kResponseCodes)> texts;
  wire::Reader in{p.from(kTapTextsAt)};
  for (std::string& text : texts) text = in.empty() ? "" : std::string{in.text()};
  // The sixth, the password, is never shown.
  const std::string& prefix = texts[0];
  const std::string& letters = texts[1];
  const std::string& replacement = texts[2];
  const std::string& release = texts[3];
  const std::string& sst = texts[4];

  file.Print("Telocator Alphanumeric Protocol setting for CPU card on shelf %d: \n", p[0]);
  file.Print("End Of Line char: %s,   response codes is %s \n", EndOfLineText(p[5]), p[6] ? "ON" : "OFF");
  file.Print("Checksum: %s \n", p[10] ? "Ignore" : "Use");
  WritePaging(file, p);
  WriteCallBackNumber(file, p, prefix);
  const uint8_t handsets = p[27] > kMostSimultaneousHandsets ? kDefaultSimultaneousHandsets : p[27];
  file.Print(
      "The TAP interface will send messages for up to %d handsets simultaneous; rest will be queued.\n",
      handsets);
  file.Print("Letters in between parts of Call back number (remove them)'%s' \n", letters.c_str());
  file.Print("String to put in as a replacement for the removed letters in Call Back Number '%s' \n",
             replacement.c_str());
  file.Print("Nurse Care line release command '%s' \n", release.c_str());
  file.Print("SST string: '%s', ", sst.c_str());
  file.Write("  Password: '*****'  [Password is not supported]\n");
  for (size_t i = 0; i < std::size(kResponseCodes); ++i) {
    const char* text = texts[6 + i].c_str();
    if (i == 0) {
      file.Print("Response code %d: '%s'  [Just a few of texts (111-517) are in use]\n", kResponseCodes[i],
                 text);
    } else {
      file.Print("Response code %d: '%s'\n", kResponseCodes[i], text);
    }
  }
  file.Write(p[0] < Run().shelves ? "\n" : "\n\n");
}

}  // namespace

void OnRs232Settings(const EmdMessage& answer) {
  const Fields p{answer.payload};
  wire::Reader baud{p.from(12)};
  const std::string_view baud_rate = baud.empty() ? "" : baud.text();
  if (ReportFile file = OpenSettings()) {
    if (p[3] != 0) {
      file.Write("error in read RS232 settings confirm \n");
    } else {
      WriteRs232Line(file, p, baud_rate);
    }
  } else {
    CannotOpenFile();
  }
  FileGenTrace(5, " ", "RS232 protocol setup rec. shelf %d, error %d\n", p[0], p[3]);
  if (p[11] != kTapProtocol || answer.payload.size() < kPortNamed) return NextShelf(p, answer.payload.size());
  SendEmdRequest(SystemOptionsEvent, kTapSetupReq, Bytes{p[0], p[1], p[2]});
  FileGenTrace(5, " ", "RS232 TAP protocol setup request for shelf %d \n", p[0]);
}

void OnTapSettings(const EmdMessage& answer) {
  const Fields p{answer.payload};
  if (ReportFile file = OpenSettings()) {
    WriteTapSection(file, p);
  } else {
    CannotOpenFile();
  }
  FileGenTrace(5, " ", "RS232 TAP protocol setup rec. shelf %d, error %d\n", p[0], p[3]);
  SendEmdRequest(StatisticEvent, kTapStatisticsReq, Bytes{p[0]});
  NextShelf(p, answer.payload.size());
}

}  // namespace filegen
