// The call lists of the statistics report: active calls, the last abnormal releases and their reasons.
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kStatistics[] = "/tmp/em_statistics";
constexpr size_t kListHead = 21;  // time and last-answer flag

void WriteRule(ReportFile& file, const std::string& heading) {
  file.Write(heading);
  file.Write("\n");
  file.Write(std::string(heading.size(), '-'));
  file.Write("\n");
}

// The handset-type column with its separator; a letter that no type has fills it with its own code.
std::string HandsetTypeColumn(uint8_t letter) {
  switch (letter) {
    case 'A':
    case 'a': return Format("|%9s", "Analogue");
    case 'D':
    case 'd': return Format("|%9s", "Dect2Dect");
    case 'H':
    case 'h': return Format("|%9s", "Hot Desk");
    case 'S':
    case 's': return Format("|%9s", " SIP");
    default: return Format("|%2s (0x%02X)", "?", letter);
  }
}

const char* DectReleaseReason(uint8_t reason) {
  switch (reason) {
    case 0: return "NormalReleaseReason";
    case 1: return "UnexpectedMessage";
    case 2: return "UnknownTransactionId";
    case 3: return "ManInfoElemMissing";
    case 4: return "InvalidInfoElemContents";
    case 5: return "IncompatibleService";
    case 6: return "ServiceNotImplemented";
    case 7: return "NegotiationNotSupported";
    case 8: return "InvalidIdentity";
    case 9: return "AuthenticationFailed";
    case 13: return "TimerExpiry";
    case 14: return "PartialRelease";
    case 15: return "UnknownReleaseReason";
    case 16: return "UserDetached";
    case 17: return "UserNotInRange";
    case 18: return "UserUnknown";
    case 19: return "UserAlreadyActive";
    case 20: return "UserBusy";
    case 21: return "UserRejection";
    case 22: return "UserNotInConnectState";
    case 85: return "NoReleaseReason";
    default: return " ";
  }
}

bool IsLastAnswer(const EmdMessage& answer) { return answer.payload.size() > 20 && answer.payload[20] != 0; }

}  // namespace

void OnActiveCalls(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  if (ReportFile file{kStatistics}) {
    wire::Reader in{answer.payload};
    const std::string_view time = wire::TextUpToNul(in.bytes(20));
    file.Write("\n\n--- ACTIVE CALL LIST ---\n");
    file.Print("Time: %s \n", std::string{time}.c_str());
    WriteRule(file, Format("|%-20s", "Established time") + Format("|%8s", "Duration") +
                        Format("|%3s", "Dir") + Format("|%9s", "HS type") +
                        Format("|%-25s", "  Local no / DN") + Format("|%-25s", " Name"));
    in.skip(1);
    while (in.ok() && !in.empty()) {
      const std::string established{in.text()};
      const uint16_t duration = in.le16();
      const std::string direction{wire::TextUpToNul(in.bytes(2))};
      const uint8_t type = in.u8();
      in.skip(1);
      const std::string dn{in.text()};
      const std::string name{in.text()};
      if (!in.ok()) break;
      file.Print("|%-20s|%8d|%-3s%s|%25s| %-25s \n", established.c_str(), duration, direction.c_str(),
                 HandsetTypeColumn(type).c_str(), dn.c_str(), name.c_str());
    }
  } else {
    CannotOpenFile();
  }
  if (IsLastAnswer(answer)) ReportSequencer();
}

void OnAbnormalReleases(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  ReportFile file{kStatistics};
  if (!file) return CannotOpenFile();
  file.Write(
      "\n\n--- ABNORMAL RELEASE LIST ---\n(last up to 240 ab-normal releases, all states of both voice & "
      "messaging calls)\n\n");
  WriteRule(file, Format("|%-20s", "Timestamp") + Format("|%-25s", "Local no") + Format("|%-25s", "Name") +
                      Format("|%4s", "PPID") + Format("|%6s", "Rfp no") + Format("|%-25s", "Call state"));
  wire::Reader in{answer.payload};
  in.skip(kListHead);
  while (in.ok() && !in.empty()) {
    const std::string stamp{in.text()};
    const std::string dn{in.text()};
    const std::string name{in.text()};
    const uint16_t ppid = in.le16();
    const uint16_t rfp = in.le16();
    in.skip(2);
    const std::string state{in.text()};
    if (!in.ok()) break;
    file.Print("|%-20s|%-25s|%-25s|%4d|%5d |%-25s\n", stamp.c_str(), dn.c_str(), name.c_str(), ppid, rfp,
               state.c_str());
  }
  file.Close();
  if (IsLastAnswer(answer)) ReportSequencer();
}

void OnReleaseReasonCounts(const EmdMessage& answer) {
  if (ReportFile file{kStatistics}) {
    file.Write(
        "\n \nCount of different ab-normal release reasons (voice calls - all states) \nReason       "
        "count\n");
    wire::Reader in{answer.payload};
    while (in.position() + 3 < answer.payload.size()) {
      const uint8_t reason = in.u8();
      in.skip(1);
      const uint32_t count = in.le32();
      if (!in.ok()) break;
      file.Print("%3d/0x%02X  %7d   %s\n", reason, reason, count, DectReleaseReason(reason));
    }
    file.Write("\n");
  } else {
    CannotOpenFile();
  }
  ReportSequencer();
}

}  // namespace filegen
