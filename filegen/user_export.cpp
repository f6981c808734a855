// The users of the server as the user table (an import format of the system) and the restorable user backup,
// one user answer at a time behind the user-data walk, with the checks of each handset's software and the
// reading of its broadcast group numbers.
#include <array>
#include <cctype>
#include <span>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"
#include "proto/emd/user_data.h"

namespace filegen {
namespace {

constexpr char kUserCsv[] = "/tmp/em_user_data_csv";
constexpr char kUserXml[] = "/tmp/users_backup.xml";
constexpr char kBroadcastCsv[] = "/tmp/em_user_broadcast_data_csv";
constexpr char kXmlHeading[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<users>\n";
constexpr char kHidden[] = "**";
constexpr EmdSubEvent kHandsetStatisticsReq = 0x22;
constexpr EmdSubEvent kBroadcastGroupsReq = 0xA0;
constexpr uint8_t kReadNvmAction = 8;
constexpr uint8_t kReadNvmAnswerAction = 9;
constexpr uint8_t kBroadcastGroupElement = 6;
constexpr size_t kFieldCount = 40;
constexpr size_t kShortestProductText = 3;
constexpr size_t kLongestBroadcastDn = 79;

// One user's answer: a text for each field that came, as it came.
class UserAnswer {
 public:
  explicit UserAnswer(wire::Reader& in) {
    const InfoSpec spec = ReadInfoSpec(in);
    for (size_t bit = 0; bit < kFieldCount && !in.empty(); ++bit) {
      if (bit == static_cast<size_t>(UserField::kInfoSpec2Follows) || !(spec & InfoSpec{1} << bit)) continue;
      fields_[bit] = std::string{in.text()};
    }
  }

  bool Has(UserField field) const { return fields_[Index(field)].has_value(); }
  std::string Raw(UserField field) const { return fields_[Index(field)].value_or(""); }
  // As the user table keeps it.
  std::string Cut(UserField field, size_t limit) const { return Raw(field).substr(0, limit); }
  bool IsAnalog() const { return Raw(UserField::kLineType).starts_with('A'); }
  int Number(UserField field) const { return static_cast<int>(LeadingNumber(Raw(field))); }

 private:
  static size_t Index(UserField field) { return static_cast<size_t>(field); }
  std::array<std::optional<std::string>, kFieldCount> fields_;
};

// A quoted column of the user table; a quote inside it is doubled.
std::string Quoted(std::string_view text) { return "\"" + ReplaceAll(text, "\"", "\"\"") + "\""; }

std::string Utf8(std::string_view text) { return Latin1ToUtf8(text, text.size() * 3 + 1); }

// What the handset's software part number tells of it.
struct HandsetFacts {
  std::string model = " ";
  std::string brand = " ";
  bool checked = false;
};

HandsetFacts CheckHandset(const UserAnswer& user, const std::string& dn) {
  HandsetFacts facts;
  if (!user.Has(UserField::kSwPcs)) return facts;
  facts.checked = true;
  const std::string part_number = user.Cut(UserField::kSwPartNo, 11);
  const std::string pcs = user.Cut(UserField::kSwPcs, 7);
  const std::string ipei = user.Cut(UserField::kIpei, 19);
  const std::string name = user.Cut(UserField::kName, 35);
  const std::optional<HandsetModel> model = LookupHandsetModel(part_number);
  if (model) {
    facts.model = model->model;
    facts.brand = model->brand;
  }
  if (model && model->not_standard) {
    AddWarning(
        Format("Please be aware: PP [%s %s] with IPEI %s (DN=%s, Name: %s) may cause problems on a "
               "standard corvanix DECT server!",
               facts.model.c_str(), facts.brand.c_str(), ipei.c_str(), dn.c_str(), name.c_str()));
  } else if (NeedsFirmwareUpgrade(part_number, pcs)) {
    AddWarning(
        Format("Please be aware: PP [%s %s] with IPEI %s (DN=%s, Name: %s) has firmware PN: %s PCS: %s and "
               "it must be upgraded !",
               facts.model.c_str(), facts.brand.c_str(), ipei.c_str(), dn.c_str(), name.c_str(),
               part_number.c_str(), pcs.c_str()));
  }
  if (user.Raw(UserField::kLineType).starts_with('S') && LacksSipSupport(part_number)) {
    AddWarning(Format("PP [%s %s][firmware PN: %s] with DN=%s does NOT fully support SIP functionality! ",
                      facts.model.c_str(), facts.brand.c_str(), part_number.c_str(), dn.c_str()));
  }
  if (part_number.size() == 8 && !dn.starts_with("NOT VALID") && !State().broadcast_collection_disabled) {
    wire::Writer request;
    request.text(dn).u8(kReadNvmAction).u8(kBroadcastGroupElement).u8(0).u8(0);
    SendEmdRequest(MsfEvent, kBroadcastGroupsReq, request.view());
  }
  return facts;
}

// A value of the answer, or the table's text when the handset gave too little.
std::string OrFromTable(const UserAnswer& user, UserField field, size_t limit,
                        const std::string& from_table) {
  std::string value = user.Cut(field, limit);
  return value.size() < kShortestProductText ? from_table : value;
}

struct SpecialBehaviour {
  std::string absence;
  std::string subscribed;
};

SpecialBehaviour ReadSpecialBehaviour(const UserAnswer& user) {
  if (!user.Has(UserField::kSpecialBehaviour)) return {};
  const auto bits = static_cast<int>(LeadingNumber(user.Raw(UserField::kSpecialBehaviour), 16));
  constexpr const char* kAbsence[] = {"Not absent in charger", "Absent in single charger",
                                      "Absent in multi charger", "Absent in all chargers"};
  const int absence = bits & 3;
  return {Format("%d %s", absence, kAbsence[absence]), bits & 4 ? "Yes" : "No"};
}

constexpr int kPairsPerConnector = 4;
constexpr int kConnectors = 26;

struct AnalogPlace {
  std::string shelf, card, connector, pair;
};

AnalogPlace PlaceOf(const UserAnswer& user) {
  if (!user.IsAnalog()) return {};
  AnalogPlace place{user.Cut(UserField::kAnalogShelf, 3), user.Cut(UserField::kAnalogCard, 3), "", ""};
  const std::optional<int> port = ParseNumber<int>(user.Raw(UserField::kAnalogPort));
  // Four pairs to a connector, named from 'A'; a number past the letters names none.
  if (port && *port >= 0 && *port < kConnectors * kPairsPerConnector) {
    place.connector = std::string(1, static_cast<char>('A' + *port / kPairsPerConnector));
    place.pair = std::to_string(*port % kPairsPerConnector + 1);
  }
  return place;
}

void AppendCsvRow(uint16_t ppid, const UserAnswer& user) {
  const bool shown = Run().logs_run && !Run().email_run;
  const std::string dn = user.Cut(UserField::kLocalNo, 24);
  const std::string part_number = user.Raw(UserField::kSwPartNo);
  const std::string pcs = user.Raw(UserField::kSwPcs);
  const HandsetFacts facts = CheckHandset(user, dn);
  const std::string product = OrFromTable(user, UserField::kProductName, 32, facts.brand);
  const std::string model = OrFromTable(user, UserField::kModelNo, 11, facts.model);
  if (PpRecord* record = GetOrCreatePpRecord(ppid)) {
    record->dn = dn;
    record->sw_part_number = part_number.substr(0, 15);
    record->sw_pcs = pcs.substr(0, 5);
    record->product_name = product.substr(0, 33);
    record->model_number = model.substr(0, 9);
  }
  const AnalogPlace place = PlaceOf(user);
  const SpecialBehaviour special = ReadSpecialBehaviour(user);
  const std::vector<std::string> columns = {
      user.Cut(UserField::kIpei, 19),
      dn,
      Quoted(user.Cut(UserField::kName, 35)),
      Quoted(user.Cut(UserField::kStandbyText, 35)),
      Quoted(user.Cut(UserField::kPresentationText, 35)),
      shown ? user.Cut(UserField::kAccessCode, 8) : kHidden,
      user.Cut(UserField::kLineType, 3),
      user.Cut(UserField::kLid, 11),
      place.shelf,
      place.card,
      place.connector,
      place.pair,
      user.Cut(UserField::kServiceStatus, 19),
      Quoted(user.Cut(UserField::kAuthUser, 35)),
      Quoted(shown ? user.Cut(UserField::kAuthPassword, 35) : kHidden),
      Quoted(user.Cut(UserField::kSipUserName, 35)),
      user.Cut(UserField::kCfuNumber, 35),
      user.Cut(UserField::kSipDomain, 67),
      user.Cut(UserField::kPbxConnection, 19),
      user.Cut(UserField::kSwPartNo, 11),
      user.Cut(UserField::kSwPcs, 7),
      user.Cut(UserField::kSharingFlag, 3),
      user.Cut(UserField::kSharingGroup, 3),
      user.Cut(UserField::kSipStatus, 35),
      std::to_string(ppid),
      user.Cut(UserField::kProductId, 35),
      user.Cut(UserField::kProductionStamp, 35),
      user.Cut(UserField::kHwPcs, 7),
      model,
      product,
      user.Cut(UserField::kSwVersion, 35),
      user.Cut(UserField::kLastActivity, 35),
      user.Cut(UserField::kLastActivityTime, 35),
      user.Cut(UserField::kSharedNumbers, 47),
      user.Cut(UserField::kUuid, 36),
      special.absence,
      special.subscribed,
  };
  ReportFile file{kUserCsv};
  if (!file) return CannotOpenFile();
  std::string row;
  for (const std::string& column : columns) row += column + ";";
  row.back() = '\n';
  file.Write(row);
}

enum Element {
  kIpeiTag,
  kAccessCodeTag,
  kStandbyTag,
  kUserNameTag,
  kDomainTag,
  kDisplayNameTag,
  kAuthUserTag,
  kAuthPasswordTag,
  kDisabledTag,
  kLidTag,
  kLineTypeTag,
  kSharingTag,
  kSharingGroupTag,
  kMasterTag,
  kPresentationTag,
  kNameTag,
  kLocalNoTag,
  kTxGainTag,
  kRxGainTag,
  kPartNumberTag,
  kPcsTag,
  kProductTag,
  kModelTag,
  kSpecialTag,
  kElementCount,
};

constexpr const char* kTags[kElementCount] = {
    "ipei",        "accesscode",  "standbytext",  "username",         "domain",
    "displayname", "authuser",    "authpassword", "disabled",         "lid",
    "linetype",    "sharing",     "sharinggroup", "masterpprights",   "presentationtext",
    "name",        "localno",     "tx_gain",      "rx_gain",          "firmwarepartnumber",
    "firmwarepcs", "productname", "modelnumber",  "specialbehaviour",
};

// clang-format off
constexpr Element kAnalogElements[] = {
    kIpeiTag, kAccessCodeTag, kStandbyTag, kDisplayNameTag, kDisabledTag, kLidTag, kLineTypeTag, kSharingTag,
    kSharingGroupTag, kMasterTag, kPresentationTag, kNameTag, kLocalNoTag, kTxGainTag, kRxGainTag,
    kPartNumberTag, kPcsTag, kProductTag, kModelTag, kSpecialTag};
constexpr Element kDectElements[] = {
    kIpeiTag, kAccessCodeTag, kStandbyTag, kDisplayNameTag, kDisabledTag, kLineTypeTag, kSharingTag,
    kSharingGroupTag, kMasterTag, kPresentationTag, kNameTag, kLocalNoTag, kPartNumberTag, kPcsTag, kProductTag,
    kModelTag, kSpecialTag};
constexpr Element kHandsetElements[] = {
    kIpeiTag, kAccessCodeTag, kStandbyTag, kDisplayNameTag, kDisabledTag, kLineTypeTag, kSharingTag,
    kSharingGroupTag, kMasterTag, kPresentationTag, kNameTag, kLocalNoTag, kTxGainTag, kRxGainTag,
    kPartNumberTag, kPcsTag, kProductTag, kModelTag, kSpecialTag};
constexpr Element kSipElements[] = {
    kIpeiTag, kAccessCodeTag, kStandbyTag, kUserNameTag, kDomainTag, kDisplayNameTag, kAuthUserTag,
    kAuthPasswordTag, kDisabledTag, kLineTypeTag, kSharingTag, kSharingGroupTag, kMasterTag, kPresentationTag,
    kNameTag, kLocalNoTag, kTxGainTag, kRxGainTag, kPartNumberTag, kPcsTag, kProductTag, kModelTag,
    kSpecialTag};
constexpr Element kOtherElements[] = {
    kIpeiTag, kAccessCodeTag, kStandbyTag, kUserNameTag, kDomainTag, kDisplayNameTag, kAuthUserTag,
    kAuthPasswordTag, kDisabledTag, kLidTag, kLineTypeTag, kSharingTag, kSharingGroupTag, kMasterTag,
    kPresentationTag, kNameTag, kLocalNoTag, kTxGainTag, kRxGainTag, kPartNumberTag, kPcsTag, kProductTag,
    kModelTag, kSpecialTag};
// clang-format on

std::span<const Element> ElementsFor(std::string_view line_type) {
  switch (line_type.empty() ? '\0' : std::toupper(static_cast<unsigned char>(line_type.front()))) {
    case 'A': return kAnalogElements;
    case 'D': return kDectElements;
    case 'H': return kHandsetElements;
    case 'S': return kSipElements;
    default: return kOtherElements;
  }
}

std::string TextOr(const UserAnswer& user, UserField field, const char* fallback,
                   size_t limit = std::string::npos) {
  return user.Has(field) ? user.Raw(field).substr(0, limit) : fallback;
}

std::array<std::string, kElementCount> XmlValues(uint16_t ppid, const UserAnswer& user) {
  const bool shown = Run().logs_run && !Run().email_run;
  const PpRecord* record = GetPpRecord(ppid);
  const std::string line_type = user.Raw(UserField::kLineType);
  std::array<std::string, kElementCount> v;
  v[kIpeiTag] = user.Raw(UserField::kIpei);
  v[kAccessCodeTag] = shown ? user.Raw(UserField::kAccessCode) : "";
  v[kStandbyTag] = Utf8(user.Raw(UserField::kStandbyText));
  v[kUserNameTag] = Utf8(user.Raw(UserField::kSipUserName));
  v[kDomainTag] = Utf8(user.Raw(UserField::kSipDomain));
  v[kDisplayNameTag] = Utf8(user.Raw(UserField::kName));
  v[kAuthUserTag] = Utf8(user.Raw(UserField::kAuthUser));
  v[kAuthPasswordTag] = shown ? Utf8(user.Raw(UserField::kAuthPassword)) : "";
  if (user.Has(UserField::kServiceStatus))
    v[kDisabledTag] = user.Raw(UserField::kServiceStatus) == "allow" ? "false" : "true";
  const uint32_t lid = static_cast<uint32_t>(user.Number(UserField::kAnalogPort)) +
                       static_cast<uint32_t>(user.Number(UserField::kAnalogCard)) * 65536u +
                       static_cast<uint32_t>(user.Number(UserField::kAnalogShelf)) * 16777216u;
  if (lid != 0) v[kLidTag] = Format("%08x", lid);
  v[kLineTypeTag] = line_type;
  v[kSharingTag] = TextOr(user, UserField::kSharingFlag, "0").starts_with('0') ? "false" : "true";
  v[kSharingGroupTag] = TextOr(user, UserField::kSharingGroup, " ");
  v[kMasterTag] = user.Raw(UserField::kLid).empty() ? "0" : user.Raw(UserField::kLid);
  v[kPresentationTag] = Utf8(user.Raw(UserField::kPresentationText));
  v[kNameTag] = v[kDisplayNameTag];
  v[kLocalNoTag] = Utf8(user.Raw(UserField::kLocalNo));
  // A SIP user's handset gain is the SIP call's business.
  const bool sip = !line_type.empty() && std::toupper(static_cast<unsigned char>(line_type.front())) == 'S';
  v[kTxGainTag] = std::to_string(record && !sip ? record->tx_gain : 0);
  v[kRxGainTag] = std::to_string(record ? record->rx_gain : 0);
  v[kPartNumberTag] = TextOr(user, UserField::kSwPartNo, "-", 10);
  v[kPcsTag] = TextOr(user, UserField::kSwPcs, "-", 6);
  // The handset names itself, in the server's character set.
  v[kProductTag] = Utf8(user.Raw(UserField::kProductName));
  v[kModelTag] = Utf8(user.Raw(UserField::kModelNo));
  v[kSpecialTag] = user.Raw(UserField::kSpecialBehaviour).substr(0, 12);
  return v;
}

void StartUserXml() {
  ReportFile file{kUserXml, "w"};
  if (!file) return CannotOpenFile();
  file.Write(kXmlHeading);
  Run().users_xml_started = true;
}

void AppendUserElement(uint16_t ppid, const UserAnswer& user) {
  const std::array<std::string, kElementCount> values = XmlValues(ppid, user);
  std::string element = "  <user>\n";
  for (const Element tag : ElementsFor(user.Raw(UserField::kLineType)))
    element += Format("    <%s>%s</%s>\n", kTags[tag], EscapeXml(values[tag]).c_str(), kTags[tag]);
  element += "  </user>\n";
  ReportFile file{kUserXml};
  if (!file) return CannotOpenFile();
  file.Write(element);
}

}  // namespace

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // No control character may stand in XML text.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += c;
        break;
    }
  }
  return out;
}

void HandleUserDataAnswer(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint16_t ppid = in.le16();
  const auto status = static_cast<DbStatus>(in.u8());
  if (!in.ok() || status != DbStatus::kOk || !InCollectionRun()) return ReportSequencer();
  const UserAnswer user{in};
  AppendCsvRow(ppid, user);
  if (!Run().users_xml_started) StartUserXml();
  AppendUserElement(ppid, user);
  SendEmdRequest(StatisticEvent, kHandsetStatisticsReq, wire::Writer{}.le16(ppid).view());
  ReportSequencer();
}

void HandleBroadcastGroupAnswer(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const std::string dn{in.text().substr(0, kLongestBroadcastDn)};
  const uint8_t action = in.u8();
  const uint8_t element_type = in.u8();
  in.skip(2);
  std::string groups;
  while (!in.empty()) groups += Format("%d;", in.u8());
  if (ReportFile file{kBroadcastCsv}) {
    file.Print("%s;%s\n", dn.c_str(), groups.c_str());
  } else {
    CannotOpenFile();
    FileGenTrace(2, " ", "FILE_USER_DATAII_CSV cannot open file\n");
  }
  if (action != kReadNvmAnswerAction) {
    AddWarning(Format("Handset %s respond with action %d, right action on read NVM data from PP is %d ",
                      dn.c_str(), action, kReadNvmAnswerAction));
  }
  if (element_type != kBroadcastGroupElement) {
    AddWarning(
        Format("Handset %s respond with element type %d, right element type on this read NVM data from PP "
               "is %d ",
               dn.c_str(), element_type, kBroadcastGroupElement));
  }
}

// A run without users still leaves a well-formed backup.
void CloseUserXml() {
  if (!Run().users_xml_started) StartUserXml();
  ReportFile file{kUserXml};
  if (!file) return CannotOpenFile();
  file.Write("</users>\n");
}

}  // namespace filegen
