// A wired RFP names its model by part number and its software by PCS text. From them come the model name,
// whether it can encrypt voice, and whether it can be used at all; one that cannot is restarted.
#include "server/rfp/wired/debug_texts.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "lib/qsf/system.h"
#include "proto/rfp_models.h"
#include "proto/signal/wired_rfp.h"
#include "server/admin/admin.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"
#include "server/rfp/wired/pairs.h"

namespace wired {
namespace {

constexpr size_t kTextField = 20;  // as the RFP table keeps a text
constexpr uint8_t kChannelsPerPort = 4;
constexpr std::string_view kUnknownModel = kUnknownRfpModel;
constexpr std::string_view kVeryOldModel = kVeryOldRfpModel;
constexpr std::string_view kVeryOldPcs = "PCS: 02";
constexpr std::string_view kVeryOldMarker = "\x52\x54\x58";
constexpr std::string_view kDnics = "NO_OF_DNICS:";

struct FirstEncryptingPcs {
  std::string_view pcs;
  std::string_view name;
};

// clang-format off
// The lowest PCS text of a model that encrypts voice; the models not named here never do.
constexpr FirstEncryptingPcs kFirstEncryptingPcs[] = {
    {"PCS: 12__", "BSG6-Q"},
    {"PCS: 03B_", "BSG5-Q"},
    {"PCS: 03",   "BSG3-Q"},
    {"PCS: 05",   "BSG4-QB"},
};
// clang-format on

// Compared as the RFP sent them, up to a NUL and over at most 20 characters.
std::string_view Significant(std::string_view text) {
  return text.substr(0, std::min(text.find('\0'), kTextField));
}

std::string_view ModelOf(std::string_view part_number) {
  for (const RfpModel& model : RfpModelTable)
    if (Significant(part_number) == model.part_number) return model.name;
  return kUnknownModel;
}

void OnPartNumber(RfpNo rfp, LineRfpRecord& record, const std::string& text) {
  record.part_number = text;
  record.model_name = ModelOf(text);
  if (record.model_name.starts_with(kUnknownModel.substr(0, 4)) && is_sw_pcs_version()) {
    TracePrint(2, "r", rfp, "RFP %03d (%03Xh) unknown RFP type \n", rfp, rfp);
    RebootRfp(rfp);
  } else {
    TracePrint(2, "r", rfp, "RFP %03d (%03Xh) PartNo received :%s (%s)\n", rfp, rfp,
               record.part_number.c_str(), record.model_name.c_str());
  }
  SetBusyLevelForRFP(rfp, kChannelsPerPort);
}

void SetEncryption(LineRfpRecord& record) {
  const std::string_view pcs = Significant(record.pcs);
  for (const FirstEncryptingPcs& first : kFirstEncryptingPcs) {
    if (record.model_name != first.name) continue;
    const bool encrypts = pcs >= first.pcs;
    // A generation 6 RFP of older software keeps what it had, which is nothing since it came up.
    if (encrypts || first.name != "BSG6-Q") record.encryption = encrypts;
    return;
  }
  record.encryption = false;
}

void OnPcs(RfpNo rfp, LineRfpRecord& record, const std::string& text) {
  record.pcs = text;
  if (record.part_number.empty() || record.part_number[0] == '\0') {
    TracePrint(2, "r", rfp, "RFP %03d (%03Xh) No PartNo only PCS received :%s\n", rfp, rfp,
               record.pcs.c_str());
    if (text.starts_with(kVeryOldPcs)) {
      TracePrint(2, "r", rfp, "RFP %03d (%03Xh) is a very old base station and it can't be used!\n", rfp,
                 rfp);
      RebootRfp(rfp);
    }
  } else {
    TracePrint(2, "r", rfp, "RFP %03d (%03Xh) PCS received :%s\n", rfp, rfp, record.pcs.c_str());
    SetEncryption(record);
    if (record.model_name == "BSG5-Q" || record.model_name == "BSG6-Q") RfpUpdateNvmValues(rfp, 0);
    auto check = NewSignal<RfpPortReq>();
    check->header.DstShelfNo = kMasterShelf;
    check->rfp = rfp;
    SendSignal(std::move(check), RFP_MANAGEMENT_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_FIRMWARE_CHECK_req);
  }
  if (GetEncryptVoiceData() != 0 && !record.encryption) {
    TracePrint(1, "r", rfp, "%s: %s NOT SUPPORTING ENCRYPTION - SYSTEM WILL NOT WORK\n",
               record.model_name.c_str(), record.pcs.c_str());
    RebootRfp(rfp);
  }
}

void OnVeryOld(RfpNo rfp, LineRfpRecord& record, const std::string& text) {
  record.model_name = kVeryOldModel;
  record.pcs = "PCS: 02 or older";
  TracePrint(
      2, "r", rfp,
      "RFP %03d (%03Xh) debug text received :%s - This is a very old base station and it can't be used!\n",
      rfp, rfp, std::string{Significant(text)}.c_str());
  RebootRfp(rfp);
}

void OnDnics(RfpNo rfp, const std::string& text) {
  const std::string_view count = std::string_view{text}.substr(0, kDnics.size() + 1);
  if (count == "NO_OF_DNICS:1") return SetDnicCount(rfp, 1);
  if (count == "NO_OF_DNICS:2") return SetDnicCount(rfp, 2);
  SetDnicCount(rfp, 0);
  TracePrint(2, "r", rfp, "Unknown dnic: %s\n", text.c_str());
}

}  // namespace

void OnDebugText(const Signal& signal) {
  const auto* ind = signal.As<BifDebugTextInd>();
  if (!ind) return;
  const RfpNo rfp = ind->rfp;
  if (rfp >= kWiredRfpCount) {
    TracePrint(2, "r", rfp, "DBG_TXT received from RFP %d (%03Xh), but RFP number must not higher than %d \n",
               rfp, rfp, kWiredRfpCount - 1);
    return;
  }
  const ByteView received = signal.Tail<BifDebugTextInd>();
  std::string text{wire::AsText(received.first(std::min<size_t>(ind->length, received.size())))};
  // Control characters and some punctuation are blanks to the RFP.
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c >= 1 && c <= 44; }, ' ');
  LineRfpRecord& record = GetLineRfpTable()[rfp];
  if (text.starts_with("PN:")) return OnPartNumber(rfp, record, text);
  if (text.starts_with("PCS")) return OnPcs(rfp, record, text);
  if (text.starts_with(kVeryOldMarker)) return OnVeryOld(rfp, record, text);
  if (text.starts_with(kDnics)) return OnDnics(rfp, text);
  TracePrint(2, "r", rfp, "RFP %d (%03Xh) debug text received :%s\n", rfp, rfp,
             std::string{Significant(text)}.c_str());
}

}  // namespace wired
