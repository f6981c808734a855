// The SIP settings in the settings report, read key by key from the EMD service beside the run's chain, and
// the warnings about registration times and a default domain that is an address.
#include <array>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kSipSettingsFile[] = "/tmp/em_temp_sip_settings";
constexpr EmdSubEvent kSipKeyReadReq = 0x22;
// The blank line comes after the fifth, tenth and so on answer, by the count in sip_answers.
constexpr int kBlankLineEvery = 5;
// With an expiry of 60 seconds, 300 handsets pass and 301 draw the warning.
constexpr int kHandsetsPerExpirySecond = 5;
constexpr int kShortestExpiry = 60;
// This limits only the quoted text of a refusal; the hex dump after it runs to the end of the
// answer.
constexpr size_t kLongestShownError = 100;

// In the order of reading; the sequencer asks for the first.
constexpr std::array<const char*, 54> kSipKeys = {
    "sip.auth.password",
    "sip.auth.username",
    "sip.defaultdomain",
    "sip.dtmf.duration",
    "sip.dtmf.info",
    "sip.dtmf.rtp",
    "sip.dtmf.rtp_payload_type",
    "sip.localport",
    "sip.maxforwards",
    "sip.media.codecs",
    "sip.media.port",
    "sip.media.ptime",
    "sip.media.tos",
    "sip.mwi.enable",
    "sip.mwi.expire",
    "sip.mwi.subscribe",
    "sip.onholdtone",
    "sip.pound_dials_overlap",
    "sip.proxy.domain",
    "sip.proxy.domain2",
    "sip.proxy.domain3",
    "sip.proxy.domain4",
    "sip.proxy.port",
    "sip.proxy.port2",
    "sip.proxy.port3",
    "sip.proxy.port4",
    "sip.proxy.priority",
    "sip.proxy.priority2",
    "sip.proxy.priority3",
    "sip.proxy.priority4",
    "sip.proxy.weight",
    "sip.proxy.weight2",
    "sip.proxy.weight3",
    "sip.proxy.weight4",
    "sip.proxy.transport",
    "sip.registration_expire",
    "sip.send_to_current_registrar",
    "sip.separate_endpoint_ports",
    "sip.showstatustext",
    "sip.tos",
    "sip.callwaiting",
    "sip.transport",
    "sip.tcp_contact_ephemeral_port",
    "sip.send_bye_with_refer",
    "sip.rfc3325",
    "sip.media.srtp.mki",
    "sip.media.srtp.lifetime",
    "sip.media.srtp.required",
    "sip.media.srtp.enable",
    "sip.media.sdp_hold_null_connection",
    "sip.media.sdp_ignore_version",
    "sip.media.sdp_answer_single",
    "sip.media.sdp_answer_with_preferred",
    "sip.gruu",
};

bool IsAddress(std::string_view domain) {
  return domain.find_first_not_of("0123456789.\r\n") == std::string_view::npos;
}

// Gives at most one warning, and the handset load goes first: 400 handsets at 30 seconds exceed 5
// * 30 and get the first text, while 20 handsets at 30 seconds get only the second.
void CheckExpiry(std::string_view key, std::string_view value) {
  // Without a value the SIP process keeps its own, which is no short one.
  if (value.empty()) return;
  const auto expiry = static_cast<int>(LeadingNumber(value));
  const int handsets = Run().highest_ppid;
  if (handsets > kHandsetsPerExpirySecond * expiry) {
    // The key is a view, which need not end in a zero byte, so it is copied to a string before
    // "%s" reads it.
    AddWarning(Format("%d handsets and a %s value of %d seconds, may give problems some not so fast IPBXs.\n",
                      handsets, std::string{key}.c_str(), expiry));
  } else if (expiry < kShortestExpiry) {
    AddWarning(Format("A %s value of %d seconds, may give problems some not so fast IPBXs.\n",
                      std::string{key}.c_str(), expiry));
  }
}

void NoteDomains(std::string_view key, std::string_view value) {
  RunRecord& run = Run();
  if (key == "sip.defaultdomain") {
    run.sip_domain_numeric = IsAddress(value);
    // Clears what an earlier walk left. This holds only while "sip.defaultdomain" stands before
    // the proxy domains in kSipKeys; after them it would wipe out their result.
    run.sip_proxy_domain_set = false;
  }
  // The prefix takes in the unnumbered domain and domains 2 to 4; one filled value is enough.
  if (key.starts_with("sip.proxy.domain") && !value.empty()) run.sip_proxy_domain_set = true;
}

// Needs the flags NoteDomains gathered over the whole walk, so it runs after the last key.
void EndWalk() {
  const RunRecord& run = Run();
  if (!run.sip_domain_numeric || !run.sip_proxy_domain_set) return;
  AddWarning("Using an IP address and not a name in 'Default Domain' disables the Proxies! \n");
  AddWarning(
      "If you wants more than one Call handler, either for load balancing or backup, \nthen 'Default Domain' "
      "must be a name, it can NOT be an IP address (xxx.xxx.xxx.xxx)\n");
}

// The answer's bytes as they came, for a status that the service refused the key with.
void WriteRefusal(ReportFile& file, const EmdMessage& answer, uint8_t status) {
  // Skips the status byte, which needs a payload that is not empty; OnSipValue has checked that.
  const ByteView rest = answer.payload.subspan(1);
  std::string shown;
  for (const uint8_t byte : rest.first(std::min(rest.size(), kLongestShownError))) {
    // The quoted text ends at the first byte outside this range, so a space or a zero byte closes
    // it.
    if (byte < '!' || byte > 'y') break;
    shown += static_cast<char>(byte);
  }
  // Counts the status byte too. A length of 300, 0x012C, is shown as 0x2C01.
  const size_t length = answer.payload.size();
  // The length field as it is stored, low byte first.
  file.Print("ERROR code %d (Len 0x%02X%02X, '%s'): ", status, static_cast<unsigned>(length & 0xFF),
             static_cast<unsigned>(length >> 8), shown.c_str());
  for (const uint8_t byte : rest) file.Print("%02X ", byte);
  file.Write(" \n");
}

}  // namespace

// Each answer writes one line and asks for the next key, so the walk drives itself without
// ReportSequencer. A refused key or a file that can't be opened returns early: the count stays, no
// further key is requested and EndWalk is not reached.
void OnSipValue(const EmdMessage& answer) {
  if (!InCollectionRun() || answer.payload.empty()) return;
  ReportFile file{kSipSettingsFile};
  if (!file) return CannotOpenFile();
  wire::Reader in{answer.payload};
  const uint8_t status = in.u8();
  if (status != 0) return WriteRefusal(file, answer, status);
  const std::string key{in.text()};
  // An answer may end after the key; the value is then shown as empty.
  const std::string value{in.empty() ? "" : in.text()};
  // The password is masked here, before anything reaches the file; a new secret key in kSipKeys
  // would need the same treatment.
  file.Print("%-33s : %s \n", key.c_str(), key == "sip.auth.password" ? "*****" : value.c_str());
  if (key == "sip.registration_expire") CheckExpiry(key, value);
  RunRecord& run = Run();
  if (++run.sip_answers % kBlankLineEvery == 0) file.Write("\n");
  NoteDomains(key, value);
  // The count, not the key in the answer, picks the next key: after the first answer it is 1 and
  // selects "sip.auth.username". After the 54th it equals the table's size and the walk ends.
  if (run.sip_answers < kSipKeys.size()) {
    const std::string_view next = kSipKeys[run.sip_answers];
    wire::Writer request;
    request.text(next);
    return SendEmdRequest(SIP_EVENT, kSipKeyReadReq, request.view());
  }
  EndWalk();
}

}  // namespace filegen
