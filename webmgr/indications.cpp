// Messaging events, trace text, e-mail report status and handset update progress, as they arrive on the
// EMD link, become lines of the status files that the pages poll.
#include "webmgr/indications.h"

#include <sys/file.h>

#include <cstdio>
#include <cstring>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "webmgr/emd_payload.h"

namespace webmgr {
namespace {

constexpr char kMsfFile[] = "/tmp/vxrmsf.tmp";
constexpr char kTraceFile[] = "/tmp/vxrtrace.tmp";
constexpr char kEmailFile[] = "/tmp/vxremail.tmp";
constexpr char kHandsetUpdateFile[] = "/tmp/vxrhandsetupdate.tmp";
constexpr size_t kFromField = 20;
constexpr size_t kTraceWork = 4096;

uint8_t ByteAt(ByteView payload, size_t& position) {
  return position < payload.size() ? payload[position++] : 0;
}

uint16_t Le16At(ByteView payload, size_t& position) {
  const uint16_t low = ByteAt(payload, position);
  return static_cast<uint16_t>(low | ByteAt(payload, position) << 8);
}

const char* KeyName(uint8_t key) {
  static char same[2];
  if ((key >= '0' && key <= '9') || key == '*' || key == '#' || key == 'R') {
    same[0] = static_cast<char>(key);
    return same;
  }
  switch (key) {
    case 0x11: return "OK";
    case '<': return "Left";
    case '=': return "Up";
    case '>': return "Right";
    case '?': return "Down";
    default: return "Unknown Key Code";
  }
}

const char* ReleaseText(uint8_t reason) {
  switch (reason) {
    case 0: return "Normal MSF Call Release";
    case 1: return "PP is off hook";
    case 2: return "PP no answer";
    case 3: return "PP out of range";
    case 4: return "PP busy";
    case 5: return "PP User unknown";
    case 6: return "PP Unknown release reason";
    case 7: return "PP Not in connected state";
    case 0x10: return "PP is detached  [switched off]";
    case 0x20: return "No answer from RFP driver";
    case 0x21: return "VXR 5400 exception 1";
    case 0x22: return "VXR 5400 exception 2";
    case 0x23: return "VXR 5400 exception 3";
    case 0x54: return "VXR 5400 unknown release reason";
    case 0x55: return "No release reason";
    case 0x80: return "Forced release by other 3rd party application";
    default: return "Unknown Release Code";
  }
}

const char* ClmsFixedText(uint8_t status) {
  constexpr const char* kTexts[] = {"OK- message sent to PP(s)", "Busy", "Format error",
                                    "User does not exists", "PP group out of range"};
  return status < std::size(kTexts) ? kTexts[status] : "Unknown";
}

const char* SmsStatusText(uint8_t status) {
  switch (status) {
    case 0x80: return "Sms normal status";
    case 0x81: return "Alarm accepted";
    case 0x82: return "Alarm accepted (callback number)";
    case 0x83: return "Alarm rejected";
    case 0x84: return "Started on task";
    case 0x85: return "Task almost completed";
    case 0x86: return "Task completed";
    case 0x88: return "Deleted Sms";
    default: return "Unknown";
  }
}

const char* HwElementText(uint8_t element) {
  constexpr const char* kTexts[] = {"Unknown", "Tear off sensor", "Motion sensor no move",
                                    "Motion sensor fast run", "Motion sensor not vertical"};
  return element < std::size(kTexts) ? kTexts[element] : "Unknown";
}

const char* HwActionText(uint8_t action) {
  switch (action) {
    case 1: return "Confirm on write";
    case 2: return "Confirm on read";
    case 3: return "Detected values";
    case 4: return "Confirm on activate";
    case 5: return "Confirm on deactivate";
    case 16: return "Limit exceed";
    case 17: return "Timeout";
    default: return "Unknown";
  }
}

std::string Bits(uint8_t value, std::initializer_list<std::pair<int, const char*>> names) {
  std::string text;
  for (const auto& [bit, name] : names) {
    if (value & (1u << bit)) text += name;
  }
  return text + " ";
}

std::string SmsResponseLine(const std::string& from, ByteView p, size_t at) {
  const uint16_t first = Le16At(p, at);
  const uint16_t second = Le16At(p, at);
  const uint8_t status = ByteAt(p, at);
  const uint8_t state1 = ByteAt(p, at);
  const uint8_t state2 = ByteAt(p, at);
  const uint8_t byte7 = ByteAt(p, at);
  int rest[9];
  for (int& value : rest) value = ByteAt(p, at);
  return Format("SMSRESPONSEIND~%s~%d~%d~%s~%d~%s~%d~%s~%d~%d~%d~%d~%d~%d~%d~%d~%d~%d\n", from.c_str(), first,
                second, SmsStatusText(status), state1 & 7,
                Bits(state1, {{3, "Vibrator enabled;"},
                              {4, "Microphone muted;"},
                              {5, "Hands free active;"},
                              {6, "Speech active;"},
                              {7, "In charger;"}})
                    .c_str(),
                state2 & 0xF, Bits(state2, {{6, "Absent mode;"}, {7, "Silent mode;"}}).c_str(), byte7,
                rest[0], rest[1], rest[2], rest[3], rest[4], rest[5], rest[6], rest[7], rest[8]);
}

std::string HexBytes(ByteView p, size_t& at, size_t below) {
  std::string text;
  while (at < p.size() && at < below) text += Format(" %02X", p[at++]);
  return text;
}

std::string PpStatusLine(const std::string& from, ByteView p, size_t at) {
  const uint8_t type = ByteAt(p, at);
  const uint8_t first = at < p.size() ? p[at] : 0;
  std::string data = HexBytes(p, at, 19);
  if (type == 11 && first == 1) data += " - In charger";
  if (type == 11 && first == 2) data += " - Charger out";
  return Format("PPStatusInd from %s, StatusType %02X, data:%s\n", from.c_str(), type, data.c_str());
}

std::string NvDataLine(const std::string& from, ByteView p, size_t at) {
  std::string text = Format("Action: %02X,", ByteAt(p, at));
  text += Format("Element type: %02X,", ByteAt(p, at));
  text += Format("Element number: %02X,", Le16At(p, at));
  text += HexBytes(p, at, 25);
  if (at < p.size()) text += " ....";
  return Format("PpNvDataCfm from %s : %s \n", from.c_str(), text.c_str());
}

std::string RetryConfigLine(const std::string& from, ByteView p, size_t at) {
  std::string text;
  for (const char* label : {"EnableRetry", "Enable HLV802", "Retry before displ text", "Total no of retry",
                            "Avg time between retry", "Alert Pattern", "Alert Tone", "Alert Timeout"}) {
    if (at >= p.size()) break;
    text += Format("%s: %02X,", label, ByteAt(p, at));
  }
  const std::string display = at < p.size() ? MsfText(p, at, 50) : "";
  return Format("PPRetryConfigCfmCfm from %s : %s disp text: %s \n", from.c_str(), text.c_str(),
                display.c_str());
}

std::string HeartbeatLine(const std::string& from, ByteView p, size_t at) {
  std::string text = Format("Base station: %03X, ", Le16At(p, at));
  for (const char* label :
       {"Enhnacedstatus1", "Enhnacedstatus2", "Current RPN", "RSSI", "1st alt. RPN", "1st alt. RSSI",
        "2nd alt. RPN", "2nd alt. RSSI", "3rd alt. RPN", "3rd alt. RSSI"}) {
    // The RSSI of the current base ends its group with a semicolon.
    text += Format("%s: %02X%c", label, ByteAt(p, at), std::strcmp(label, "RSSI") == 0 ? ';' : ',');
  }
  return Format("PPHeartBeatInd from %s : %s \n", from.c_str(), text.c_str());
}

std::string MsfLine(const EmdFrame& message) {
  const ByteView p = message.payload;
  size_t at = 0;
  const uint8_t sub = message.sub_event;
  if (sub == 0x2F) at = 6;
  if (sub == 0x32) at = 1;
  const std::string from = MsfText(p, at, kFromField);
  switch (sub) {
    case 0x24: return Format("MSFSETUPIND~%s~%lld\n", from.c_str(), LeadingNumber(MsfText(p, at, 5)));
    case 0x25: return Format("MSFKEYPADIND~%s~%s\n", from.c_str(), KeyName(ByteAt(p, at)));
    case 0x26: return Format("MSFRELIND~%s~%s\n", from.c_str(), ReleaseText(ByteAt(p, at)));
    case 0x27: return Format("MSFCONCFM~%s\n", from.c_str());
    case 0x2F: {
      const std::string to = MsfText(p, at, 100);
      const std::string text = MsfText(p, at, 100);
      const std::string cbn = MsfText(p, at, 100);
      return Format("MSFOutgMessageInd from %s to %s, text:%s, cbn:%s\n", from.c_str(), to.c_str(),
                    text.c_str(), cbn.c_str());
    }
    case 0x32: {
      const uint8_t status = ByteAt(p, at);
      return Format("MSFCLMSFIXEDCFM~%s~%d~%s\n", from.c_str(), status, ClmsFixedText(status));
    }
    case 0x38: return PpStatusLine(from, p, at);
    case 0x41: {
      const uint8_t value = ByteAt(p, at);
      return Format("ASCIISTRCFM~%s~%d~%s\n", from.c_str(), value, MsfText(p, at, 100).c_str());
    }
    case 0x43: {
      const uint8_t first = ByteAt(p, at);
      return Format("MENUSELECTCFM~%s~%d~%d\n", from.c_str(), first, ByteAt(p, at));
    }
    case 0x45: {
      const std::string line = Format("TEMPSTANDBYTXT~%s~%d\n", from.c_str(), ByteAt(p, at));
      std::fputs(line.c_str(), stdout);
      return line;
    }
    case 0x51: return SmsResponseLine(from, p, at);
    case 0x53: {
      const uint8_t element = ByteAt(p, at);
      const uint8_t action = ByteAt(p, at);
      return Format("EXTENHWIND~%s~%s~%s~%d\n", from.c_str(), HwElementText(element), HwActionText(action),
                    ByteAt(p, at));
    }
    case 0x57: return NvDataLine(from, p, at);
    case 0x5B: return RetryConfigLine(from, p, at);
    case 0x5D: {
      std::string text = Format("Enable: %X,", ByteAt(p, at));
      text += Format("Interval: %d secs.", Le16At(p, at));
      return Format("PPHeartBeatConfigCfm from %s : %s \n", from.c_str(), text.c_str());
    }
    case 0x5E: return HeartbeatLine(from, p, at);
    default: return Format("no. %d\n", sub);
  }
}

void WriteEmailStatus(const EmdFrame& message) {
  WriteFile(kEmailFile, EmailStatusText(message.payload.empty() ? 0xFF : message.payload[0]));
}

// The CGI takes the same lock before it reads and empties the file.
void writeHandsetUpdateProgress(const EmdFrame& message) {
  const ByteView p = message.payload;
  size_t at = 0;
  const uint8_t type = ByteAt(p, at);
  const uint8_t error = ByteAt(p, at);
  const uint16_t id = Le16At(p, at);
  // Escaped, so that no ':' or ';' of theirs splits the record when the CGI takes it apart.
  std::string local = HtmlEscapedAscii(GetNullTerminatedStrArray(25, p, at).value_or(""));
  std::string text = HtmlEscapedAscii(GetNullTerminatedStrArray(256, p, at).value_or(""));
  if (local.empty()) local = "None";
  if (text.empty()) text = "-";
  const std::string record = Format("HandsetType:%u;error_code:%u;id:%d;LocalNo:%s;text_string:%s;", type,
                                    error, id, local.c_str(), text.c_str());
  FILE* file = std::fopen(kHandsetUpdateFile, "a");
  if (!file) {
    LogMessage(kLogError, "%s - File HANDSET_UPDATE_FILE_NAME does not exist", "writeHandsetUpdateProgress");
    return;
  }
  flock(fileno(file), LOCK_EX);
  std::fwrite(record.data(), 1, record.size(), file);
  std::fflush(file);
  flock(fileno(file), LOCK_UN);
  std::fclose(file);
}

bool WriteTraceText(const EmdFrame& message) {
  const ByteView p = message.payload;
  if (State().debug & kDebugTrace) {
    std::printf("\n%s\n", std::string{wire::TextUpToNul(p)}.c_str());
  }
  std::string work;
  size_t at = 0;
  while (at < p.size()) {
    if (at > 0) at += 4;  // every text after the first has four bytes in front of it
    if (at >= p.size()) break;
    const size_t room = kTraceWork - 6 > work.size() ? kTraceWork - 6 - work.size() : 1;
    work += strEncode(Escape::kLatin1, room, p, at);
    work += "&#10;";
  }
  return AppendTextFile(kTraceFile, work, kTraceWork);
}

void QueueTraceStatus(const EmdFrame& message) {
  size_t at = 0;
  const uint16_t source = Le16At(message.payload, at);
  std::string text = GetNullTerminatedStrArray(201, message.payload, at).value_or("");
  if (IsTimerRunning(State().trace_status_timer)) {
    TraceStatusQueue().push_back({source, std::move(text)});
  } else {
    TraceStatusQueue().clear();
  }
}

}  // namespace

std::string MsfText(ByteView payload, size_t& position, size_t size) {
  if (position >= payload.size()) {
    position = payload.size();
    return "";
  }
  const std::string_view source = wire::TextUpToNul(payload.subspan(position));
  position += source.size() + 1;
  std::string text;
  for (const char c : HtmlEscaped(source)) {
    const auto byte = static_cast<uint8_t>(c);
    const std::string piece = c == '~' || byte >= 0x80 ? Format("&#%d;", byte) : std::string(1, c);
    if (text.size() + piece.size() > size - 1) break;
    text += piece;
  }
  return text;
}

bool AppendTextFile(const char* path, std::string_view text, size_t size) {
  text = text.substr(0, size - 1);
  if (text.size() < 2) return false;
  return AppendToFile(path, ReplaceAll(text, "&#10;&#10;", "&#10;"));
}

std::deque<TraceStatus>& TraceStatusQueue() {
  static std::deque<TraceStatus> queue;
  return queue;
}

const char* EmailStatusText(uint8_t status) {
  constexpr const char* kTexts[] = {"Success", "Server validation error",
                                    "Generating email already in progress", "Company info not configured"};
  return status < std::size(kTexts) ? kTexts[status] : "Unknown Status Code";
}

bool HandleIndication(const EmdFrame& message) {
  switch (message.event) {
    case kMsfEvent: AppendToFile(kMsfFile, MsfLine(message)); return false;
    case kSystemOptionsEvent:
      if (message.sub_event == 0x51) WriteEmailStatus(message);
      if (message.sub_event == 0xC2) writeHandsetUpdateProgress(message);
      return false;
    case kTraceEvent:
      if (message.sub_event == 0x22) return WriteTraceText(message);
      if (message.sub_event == 0x44) {
        QueueTraceStatus(message);
        return true;
      }
      return false;
    default: return false;
  }
}

}  // namespace webmgr
