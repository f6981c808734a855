// Requests about the radio side: the wired base stations, security, transmit power and handover.
#include "proto/signal/system_option.h"
#include "server/admin/options/requests.h"
#include "server/rfp/wired.h"

namespace admin {
namespace {

constexpr size_t kEntriesInAList = 240;
constexpr size_t kEntriesInAPcsList = 21;
constexpr size_t kLongestRfpText = 15;
constexpr size_t kLongestPcsOutsideReports = 8;

constexpr uint8_t kMandatoryEncryption = 2;
constexpr uint8_t kHighestSecurity = 0x1F;
enum SecurityResult : uint8_t { kDone, kBadSecurityValue, kBadEncryptionValue, kRfpCannotEncrypt };

constexpr uint8_t kFullPower = 250;  // mW
constexpr char kHandsetPowerKey[] = "tx_power.handset";
constexpr char kRfpPowerKey[] = "tx_power.rfp";
constexpr EmdSubEvent kSetRfpPower = 0x4E;
constexpr uint16_t kAllRfps = 0xFFFF;

constexpr uint8_t kSmallestCluster = 8;

bool IsListed(const LineRfpRecord& rfp) { return rfp.state != kRfpDown && rfp.state != kRfpSecondHalf; }

// A list that goes out in several answers, each behind a flag that marks the last.
class ListAnswer {
 public:
  ListAnswer(Request request, size_t max_entries) : request_(request), max_entries_(max_entries) {}

  void Add(const wire::Writer& entry) {
    if (count_ == max_entries_) Send(false);
    entries_.bytes(entry.view());
    ++count_;
  }

  bool Full() const { return count_ == max_entries_; }

  void Send(bool last) {
    Answer(request_, wire::Writer{}.u8(last).bytes(entries_.view()));
    entries_ = {};
    count_ = 0;
  }

 private:
  Request request_;
  size_t max_entries_;
  wire::Writer entries_;
  size_t count_ = 0;
};

bool AllRfpsCanEncrypt() {
  const uint8_t level = SetTraceLevel(2);
  bool all = true;
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) {
    if (GetLineRfpTable()[rfp].state != kRfpUp || GetLineRfpTable()[rfp].encryption) continue;
    TracePrint(2, " ", "WARNING !!! RFP %d(%03Xh) is NOT Supporting encryption\n", rfp, rfp);
    TracePrint(2, " ", "Encryption can not be activated \n");
    all = false;
  }
  SetTraceLevel(level);
  return all;
}

SecurityResult WriteSecurity(uint8_t encryption, uint8_t security) {
  const SecurityResult result = encryption > kMandatoryEncryption        ? kBadEncryptionValue
                                : encryption == 0 || AllRfpsCanEncrypt() ? kDone
                                                                         : kRfpCannotEncrypt;
  if (result == kDone) SetEncryptVoiceData(encryption);
  if (result == kDone && encryption != 0) security = kHighestSecurity;  // the keys come from authentication
  if (security < kDefaultAuthCall || security > kHighestSecurity) {
    TracePrint(2, " ", "None valid security value %02x (0x07-0x1F)\n", security);
    return kBadSecurityValue;
  }
  SetAuthCall(security);
  return result;
}

void WriteTxPower(Request request, uint8_t handset, uint8_t rfp) {
  const bool handset_changed = handset != ConfigGetInt(kHandsetPowerKey, kFullPower);
  ConfigSetInt(kHandsetPowerKey, handset);
  ConfigSetInt(kRfpPowerKey, rfp);
  SendEmd(request.origin, EMD_CLIENT_REQUEST, RfpManagementEvent, kSetRfpPower,
          wire::Writer{}.le16(kAllRfps).u8(rfp).u8(rfp).u8(handset_changed).view());
}

}  // namespace

// A full message goes at once, so a list of exactly 240 ends in an empty message that carries the last flag;
// only a full message that ends with the last base station carries the flag itself.
void LineRfpListReq(Request request) {
  ListAnswer list{request, kEntriesInAList};
  constexpr RfpNo kLastRfp = kWiredRfpCount - 1;
  for (RfpNo number = 0; number < kWiredRfpCount; ++number) {
    const LineRfpRecord& rfp = GetLineRfpTable()[number];
    if (!IsListed(rfp)) continue;
    list.Add(wire::Writer{}.le16(number).le16(rfp.state == kRfpUp ? rfp.cable_delay : 0));
    if (!list.Full()) continue;
    list.Send(number == kLastRfp);
    if (number == kLastRfp) return;
  }
  list.Send(true);
}

void LineRfpPcsListReq(Request request) {
  const size_t pcs_length =
      request.origin.process == FILE_GEN_PROCESS_ID ? kLongestRfpText : kLongestPcsOutsideReports;
  ListAnswer list{request, kEntriesInAPcsList};
  for (RfpNo number = 0; number < kWiredRfpCount; ++number) {
    const LineRfpRecord& rfp = GetLineRfpTable()[number];
    const unsigned card = number / kPortsPerRfpCard;
    if (!IsListed(rfp) || is_card_present(card / kSlotsPerShelf, card % kSlotsPerShelf) != WN04) continue;
    const bool up = rfp.state == kRfpUp;
    list.Add(wire::Writer{}
                 .le16(number)
                 .text(up && !rfp.pcs.empty() ? rfp.pcs.substr(0, pcs_length) : "PCS: ?")
                 .text(up ? rfp.part_number.substr(0, kLongestRfpText) : "-"));
  }
  list.Send(true);
}

void AnswerWiredChannelCount() {
  auto cfm = NewSignal<WiredChannelCountCfm>();
  for (RfpNo rfp = 0; rfp < kWiredRfpCount; ++rfp) {
    if (GetLineRfpTable()[rfp].state == kRfpUp) cfm->channels += GetLineRfpTable()[rfp].channels;
  }
  SendSignal(std::move(cfm), SUOTA_MANAGER_PROCESS_ID);
}

void SecurityReadReq(Request request) {
  Answer(request, wire::Writer{}.u8(GetEncryptVoiceData()).u8(GetAuthCall()));
}

void SecurityWriteReq(Request request) {
  AnswerByte(request, request.payload.size() < 2 ? kBadSecurityValue
                                                 : WriteSecurity(request.payload[0], request.payload[1]));
}

void TxPowerRWReq(Request request) {
  const ByteView values = request.payload;
  if (!values.empty() && values.size() != 2) return AnswerByte(request, 1);
  if (!values.empty())
    WriteTxPower(request, std::min(values[0], kFullPower), std::min(values[1], kFullPower));
  const uint8_t handset = ConfigGetInt(kHandsetPowerKey, kFullPower);
  const uint8_t rfp = ConfigGetInt(kRfpPowerKey, kFullPower);
  if (values.empty()) TracePrint(2, " ", "read tx_power: handset %d mW, rfp %d mW\n", handset, rfp);
  Answer(request, wire::Writer{}.u8(0).u8(handset).u8(rfp));
}

// The mode is only recorded.
void RepeaterClusterWRReq(Request request) {
  if (request.payload.size() == 2)
    SetHoMaskAndLal(request.payload[0] != 0 ? request.payload[0] : request.payload[1]);
  const uint8_t mode = system_option_settings().ho_mask_and_lal;
  const uint8_t repeater = mode < kSmallestCluster ? mode : 0;
  const uint8_t cluster_size = mode < kSmallestCluster ? 0 : mode;
  Answer(request, wire::Writer{}.u8(repeater).u8(cluster_size));
  TracePrint(0, " ",
             "REPEATER_CLUSTER_W_R_REQ rec. in %s but not supported (%d, Repeater %d, Cluster size %d)! \n",
             "app_sys", mode, repeater, cluster_size);
}

}  // namespace admin
