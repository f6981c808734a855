// The user table as a file: the import adds or changes the users of /tmp/user_import.csv one row after the
// other through the subscriber database's own requests, and the export writes what the database holds to
// /tmp/user_export.csv, in the same columns, so that an export can be imported again.
#include <map>
#include <optional>
#include <vector>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/file.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/system_options.h"
#include "proto/emd/user_data.h"

namespace emdd {
namespace {

constexpr char kImportFile[] = "/tmp/user_import.csv";
constexpr char kExportFile[] = "/tmp/user_export.csv";
constexpr auto kAnswerTime = 10s;
constexpr uint8_t kImport = 1;
constexpr uint8_t kExport = 2;
constexpr size_t kMaxText = 100;
constexpr std::string_view kHidden = "**";  // a secret left out of a report: the user's own is kept

using enum UserField;

// clang-format off
constexpr std::string_view kHeading =
    "# Columns mark with X will be ignored when importing the file into a DECT Server 5400 / 1700 \n"
    "# Columns mark with M is mandatory columns, that are needed when importing the file into a DECT Server 5400 / 1700 \n"
    "# All lines starting with '#' will be ignored, with exception of the line starting with '#IPEI' \n"
    "# The line with 'X' & 'M' is just for your information. \n"
    "# The line starting with '#IPEI'specifies the columns in the following lines \n"
    "# M  ;M ; M  ;           ;                ;  ;  M     ;         ;         ;       ;         ;    ;              ;                   ;                ;             ;    ;      ;  X  ;    X   ; X ;              ;                      ;"
    "      X     ; X  ;  X ;       X        ; X    ;     X      ;    X        ;        X       ;       X     ;       X             ;   X   ;     ;  X \n"
    "#IPEI;DN;Name;StandByText;PresentationText;AC;LineType;Master PP; Shelf no;Card No;Connector;Pair;Service status;Authentication User;Authen. Password;SIP user name;CFU;Domain;PBXup;Firmware;PCS;Handset Sharing;Handset Sharing Grp No;"
    "SIP REG CODE;PPID;P-ID;Production stamp;HW PCS;Model No.;Product name;Firmware version;Last Activity;Time of Last Activity;DN assign;UUID;Special Behaviour;Subscribed\n";

// The columns that an import writes, by their names in the column line. Connector and pair make the port.
struct Column {
  std::string_view name;
  UserField field;
};

constexpr Column kImported[] = {
    {"IPEI", kIpei},                       {"DN", kLocalNo},
    {"Name", kName},                       {"StandByText", kStandbyText},
    {"PresentationText", kPresentationText}, {"AC", kAccessCode},
    {"LineType", kLineType},               {"Master PP", kLid},
    {"Shelf no", kAnalogShelf},            {"Card No", kAnalogCard},
    {"Service status", kServiceStatus},    {"Authentication User", kAuthUser},
    {"Authen. Password", kAuthPassword},   {"SIP user name", kSipUserName},
    {"CFU", kCfuNumber},                   {"Domain", kSipDomain},
    {"Handset Sharing", kSharingFlag},     {"Handset Sharing Grp No", kSharingGroup},
};
// clang-format on

constexpr std::string_view kMandatory[] = {"IPEI", "DN", "Name", "LineType"};

// Every field that the export shows.
constexpr InfoSpec kExported =
    BitOf(kIpei) | BitOf(kLocalNo) | BitOf(kName) | BitOf(kStandbyText) | BitOf(kPresentationText) |
    BitOf(kAccessCode) | BitOf(kLineType) | BitOf(kLid) | BitOf(kAnalogPort) | BitOf(kAnalogCard) |
    BitOf(kAnalogShelf) | BitOf(kServiceStatus) | BitOf(kAuthUser) | BitOf(kAuthPassword) |
    BitOf(kSipUserName) | BitOf(kCfuNumber) | BitOf(kSipDomain) | BitOf(kPbxConnection) | BitOf(kSwPartNo) |
    BitOf(kSwPcs) | BitOf(kLastActivity) | BitOf(kLastActivityTime) | BitOf(kSipStatus) | BitOf(kProductId) |
    BitOf(kProductionStamp) | BitOf(kHwPcs) | BitOf(kSharingFlag) | BitOf(kSharingGroup) | BitOf(kSwVersion) |
    BitOf(kSharedNumbers) | BitOf(kUuid) | BitOf(kProductName) | BitOf(kModelNo) | BitOf(kSpecialBehaviour);

// A row ready for the database, or why it is not.
struct Row {
  unsigned line = 0;
  std::string local_no;
  InfoSpec spec = 0;
  std::vector<std::string> texts;  // in the order of the bits of spec
  std::string fault;
};

struct Job {
  uint16_t tag = 0;  // of this job's database requests
  EmdOrigin client;
  uint8_t what = 0;
  std::vector<Row> rows;  // of an import, the next at the back
  Row current;
  unsigned taken = 0, refused = 0;
  std::string first_fault;
  std::string csv;  // of an export
  unsigned exported = 0;
  Timer expiry;
};

std::optional<Job> job;
uint16_t next_tag = kFirstUserFileTag;

uint16_t NextTag() {
  const uint16_t tag = next_tag;
  next_tag = tag == kLastUserFileTag ? kFirstUserFileTag : tag + 1;
  return tag;
}

void Finish(UserFileError error, const std::string& text) {
  if (!job) return;
  Deliver({SystemOptionsEvent, USER_FILE_CFM,
           wire::Writer{}.u8(static_cast<uint8_t>(error)).text(text.substr(0, kMaxText)).view(),
           job->client});
  job.reset();
}

void Ask(EmdSubEvent sub_event, const wire::Writer& payload) {
  StartTimer(job->expiry);
  const Bytes bytes = payload.ToBytes();
  RouteRequest({UserDataEvent, sub_event, bytes, OwnRequestOrigin(job->tag)});
}

// --- Import

// The fields of a line, split at ';' outside double quotes. The blanks around a field go, those between its
// quotes stay: an exported text that ends in a blank comes back as it was.
std::vector<std::string> SplitLine(std::string_view line) {
  struct Field {
    std::string text;
    bool quoted = false;
  };
  std::vector<Field> fields(1);
  bool quoting = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    Field& field = fields.back();
    if (c == '"' && quoting && i + 1 < line.size() && line[i + 1] == '"') {
      field.text += c;
      ++i;
    } else if (c == '"') {
      if (!field.quoted && Trim(field.text).empty()) field.text.clear();
      quoting = !quoting;
      field.quoted = true;
    } else if (c == ';' && !quoting) {
      fields.emplace_back();
    } else if (quoting || !field.quoted || (c != ' ' && c != '\t' && c != '\r')) {
      field.text += c;
    }
  }
  std::vector<std::string> texts;
  for (Field& field : fields)
    texts.push_back(field.quoted ? std::move(field.text) : std::string{Trim(field.text)});
  return texts;
}

// The analog port from the connector letter A-D and the pair 1-4.
std::optional<std::string> PortOf(std::string_view connector, std::string_view pair) {
  if (connector.empty() && pair.empty()) return "";
  const std::string letter = ToUpper(connector);
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'D' || pair.size() != 1 || pair[0] < '1' ||
      pair[0] > '4')
    return std::nullopt;
  return std::to_string((letter[0] - 'A') * 4 + (pair[0] - '1'));
}

Row MakeRow(unsigned line, const std::vector<std::string>& fields, const std::map<std::string, size_t>& at) {
  Row row{.line = line};
  const auto value = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = at.find(std::string{name});
    if (found == at.end()) return std::nullopt;
    return found->second < fields.size() ? fields[found->second] : "";
  };
  for (const std::string_view name : kMandatory) {
    if (at.at(std::string{name}) >= fields.size()) {
      row.fault = Format("line %u: too few columns", line);
      return row;
    }
  }
  row.local_no = *value("DN");
  if (row.local_no.empty()) {
    row.fault = Format("line %u: no DN", line);
    return row;
  }
  const bool analog = ToUpper(value("LineType").value_or("")).starts_with("A");
  std::map<UserField, std::string> texts;
  for (const Column& column : kImported) {
    std::optional<std::string> text = value(column.name);
    if (!text || (*text == kHidden && (column.field == kAccessCode || column.field == kAuthPassword)))
      continue;
    if (!analog && (column.field == kAnalogShelf || column.field == kAnalogCard)) text = "";
    texts[column.field] = *text;
  }
  if (value("Connector") || value("Pair")) {
    const std::optional<std::string> port =
        analog ? PortOf(value("Connector").value_or(""), value("Pair").value_or("")) : "";
    if (!port) {
      row.fault = Format("line %u: connector or pair not A1 to D4", line);
      return row;
    }
    texts[kAnalogPort] = *port;
  }
  for (const auto& [field, text] : texts) {  // the map is in the order of the bits
    row.spec |= BitOf(field);
    row.texts.push_back(text);
  }
  return row;
}

// Every row of the file, or why the file cannot be taken at all.
std::optional<std::vector<Row>> ReadRows(const std::string& text, std::string& fault) {
  std::map<std::string, size_t> at;
  for (size_t i = 0; const std::string_view name : SplitLine(Split(kHeading, '\n')[6].substr(1))) {
    at[std::string{name}] = i++;
  }
  std::vector<Row> rows;
  unsigned line = 0;
  for (const std::string_view each : Split(text, '\n')) {
    ++line;
    const std::string_view content = Trim(each);
    if (content.starts_with("#IPEI")) {
      at.clear();
      for (size_t i = 0; const std::string& name : SplitLine(content.substr(1))) at[name] = i++;
      for (const std::string_view name : kMandatory) {
        if (!at.contains(std::string{name})) {
          fault = Format("line %u: no %.*s column", line, static_cast<int>(name.size()), name.data());
          return std::nullopt;
        }
      }
      continue;
    }
    if (content.empty() || content.starts_with('#')) continue;
    rows.push_back(MakeRow(line, SplitLine(content), at));
  }
  return rows;
}

void Refuse(const std::string& fault) {
  ++job->refused;
  if (job->first_fault.empty()) job->first_fault = fault;
  LogMessage(kLogNotice, "User import: %s", fault.c_str());
}

void ImportNextRow() {
  while (!job->rows.empty() && !job->rows.back().fault.empty()) {
    Refuse(job->rows.back().fault);
    job->rows.pop_back();
  }
  if (job->rows.empty()) {
    const unsigned total = job->taken + job->refused;
    if (job->refused == 0) return Finish(UserFileError::kDone, Format("%u users imported", job->taken));
    return Finish(UserFileError::kRowsRefused,
                  Format("%u of %u rows refused, %s", job->refused, total, job->first_fault.c_str()));
  }
  job->current = std::move(job->rows.back());
  job->rows.pop_back();
  wire::Writer ask;
  ask.le32(kReadKeyLocalNo);
  WriteInfoSpec(ask, 0);
  ask.text(job->current.local_no);
  Ask(EMD_USER_READ_req, ask);
}

// The user of the row's number is changed, or one is added.
void WriteRow(const EmdMessage& answer) {
  const auto found = wire::Reader{answer.payload}.record<EmdUserStatus>();
  wire::Writer ask;
  const bool exists = found.status == DbStatus::kOk;
  if (exists) ask.le16(found.user_id);
  WriteInfoSpec(ask, job->current.spec);
  for (const std::string& text : job->current.texts) ask.text(text);
  Ask(exists ? EMD_USER_WRITE_req : EMD_USER_ADD_req, ask);
}

void OnWritten(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const auto status = in.record<EmdUserStatus>();
  if (in.ok() && status.status == DbStatus::kOk) {
    ++job->taken;
  } else if (in.ok() && status.status == DbStatus::kOutOfMemory) {
    Refuse(Format("line %u: %s", job->current.line, kNotStoredText));
  } else {
    Refuse(Format("line %u: refused by the database with status %d", job->current.line,
                  in.ok() ? static_cast<int>(status.status) : -1));
  }
  ImportNextRow();
}

void Import() {
  const std::optional<std::string> text = ReadFile(kImportFile);
  if (!text) return Finish(UserFileError::kNoFile, Format("%s cannot be read", kImportFile));
  std::string fault;
  std::optional<std::vector<Row>> rows = ReadRows(*text, fault);
  if (!rows) return Finish(UserFileError::kNoFile, fault);
  job->rows.assign(rows->rbegin(), rows->rend());
  ImportNextRow();
}

// --- Export

void AskFrom(uint16_t user) {
  wire::Writer ask;
  ask.le32(kReadKeyUserId | kReadKeyListMode);
  WriteInfoSpec(ask, kExported);
  ask.le16(user);
  Ask(EMD_USER_READ_MORE_req, ask);
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string{"\"\""} : std::string{c};
  return out + "\"";
}

std::string ExportRow(uint16_t user, std::map<UserField, std::string_view>& v) {
  const bool analog = v[kLineType].starts_with('A');
  std::string connector, pair;
  if (analog && !v[kAnalogPort].empty()) {
    const int port = std::atoi(std::string{v[kAnalogPort]}.c_str());
    connector = std::string(1, static_cast<char>('A' + port / 4));
    pair = std::to_string(port % 4 + 1);
  }
  const unsigned behaviour = std::strtoul(std::string{v[kSpecialBehaviour]}.c_str(), nullptr, 16);
  static constexpr const char* kCharger[] = {" Not absent in charger", " Absent in single charger",
                                             " Absent in multi charger", " Absent in all chargers"};
  const auto s = [](std::string_view text) { return std::string{text}; };
  const std::vector<std::string> columns = {s(v[kIpei]),
                                            s(v[kLocalNo]),
                                            Quoted(v[kName]),
                                            Quoted(v[kStandbyText]),
                                            Quoted(v[kPresentationText]),
                                            s(v[kAccessCode]),
                                            s(v[kLineType]),
                                            s(v[kLid]),
                                            analog ? s(v[kAnalogShelf]) : "",
                                            analog ? s(v[kAnalogCard]) : "",
                                            connector,
                                            pair,
                                            s(v[kServiceStatus]),
                                            Quoted(v[kAuthUser]),
                                            Quoted(v[kAuthPassword]),
                                            Quoted(v[kSipUserName]),
                                            s(v[kCfuNumber]),
                                            s(v[kSipDomain]),
                                            s(v[kPbxConnection]),
                                            s(v[kSwPartNo]),
                                            s(v[kSwPcs]),
                                            s(v[kSharingFlag]),
                                            s(v[kSharingGroup]),
                                            s(v[kSipStatus]),
                                            std::to_string(user),
                                            s(v[kProductId]),
                                            s(v[kProductionStamp]),
                                            s(v[kHwPcs]),
                                            s(v[kModelNo]),
                                            s(v[kProductName]),
                                            s(v[kSwVersion]),
                                            s(v[kLastActivity]),
                                            s(v[kLastActivityTime]),
                                            s(v[kSharedNumbers]),
                                            s(v[kUuid]),
                                            std::to_string(behaviour & 3) + kCharger[behaviour & 3],
                                            behaviour & 4 ? "Yes" : "No"};
  std::string row;
  for (size_t i = 0; i < columns.size(); ++i) row += (i == 0 ? "" : ";") + columns[i];
  return row + "\n";
}

void OnListed(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t count = in.u8();
  uint16_t last = 0;
  for (uint8_t i = 0; i < count && in.ok(); ++i) {
    const auto head = in.record<EmdUserRecordHead>();
    wire::Reader data{in.bytes(head.data_length)};
    last = head.user_id;
    if (head.status != DbStatus::kOk) continue;
    InfoSpec spec = head.info_spec1;
    if (spec & BitOf(kInfoSpec2Follows)) spec |= InfoSpec{data.le32()} << 32;
    std::map<UserField, std::string_view> values;
    for (int bit = 0; bit < 64; ++bit) {
      if (bit != static_cast<int>(kInfoSpec2Follows) && (spec & (InfoSpec{1} << bit)))
        values[static_cast<UserField>(bit)] = data.text();
    }
    if (!data.ok()) continue;
    job->csv += ExportRow(head.user_id, values);
    ++job->exported;
  }
  if (!in.ok()) LogMalformedEmd(answer);
  if (count > 0 && in.ok()) return AskFrom(last + 1);
  // The file holds passwords: it is for the administrator alone.
  if (!WriteFile(kExportFile, job->csv, kSecretFile))
    return Finish(UserFileError::kNoFile, Format("%s cannot be written", kExportFile));
  Finish(UserFileError::kDone, Format("%u users exported", job->exported));
}

}  // namespace

void ServeUserFile(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t what = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  if (job) {
    return Deliver({SystemOptionsEvent, USER_FILE_CFM,
                    wire::Writer{}.u8(static_cast<uint8_t>(UserFileError::kBusy)).text("busy").view(),
                    request.origin});
  }
  job.emplace();
  job->tag = NextTag();
  job->client = request.origin;
  job->what = what;
  job->expiry =
      NewTimeout([] { Finish(UserFileError::kNoAnswer, "no answer from the user database"); }, kAnswerTime);
  if (what == kImport) return Import();
  if (what == kExport) {
    job->csv = kHeading;
    return AskFrom(1);
  }
  Finish(UserFileError::kUnknown, "neither import nor export");
}

void OnUserFileAnswer(uint16_t tag, const EmdMessage& answer) {
  if (!job || tag != job->tag) return;  // for a job that gave up waiting
  switch (answer.sub_event) {
    case EMD_USER_READ_cfm: return WriteRow(answer);
    case EMD_USER_ADD_cfm:
    case EMD_USER_WRITE_cfm: return OnWritten(answer);
    case EMD_USER_READ_MORE_cfm: return OnListed(answer);
    default: return;
  }
}

}  // namespace emdd
