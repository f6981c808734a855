#include "webmgr/command_kit.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "lib/qsf/text.h"

namespace webmgr {

const std::string& Param(size_t i) {
  static const std::string none;
  return i < kParamCount ? State().cgi.param[i] : none;
}

int Number(size_t i) { return static_cast<int>(LeadingNumber(Param(i))); }
uint8_t Byte(size_t i) { return static_cast<uint8_t>(Number(i)); }

std::string_view ParamCut(size_t i, size_t count) { return std::string_view{Param(i)}.substr(0, count); }

size_t ParamCount() { return State().cgi.param_count; }

bool Is(const EmdFrame& message, uint8_t event, uint8_t sub_event) {
  return message.event == event && message.sub_event == sub_event;
}

std::string SystemError() { return std::strerror(errno); }

uint16_t Payload::le16(size_t at) const { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); }

uint32_t Payload::le32(size_t at) const {
  // A number that is not wholly inside the payload reads as 0.
  if (at + 4 > bytes_.size()) return 0;
  return static_cast<uint32_t>(u8(at)) | static_cast<uint32_t>(u8(at + 1)) << 8 |
         static_cast<uint32_t>(u8(at + 2)) << 16 | static_cast<uint32_t>(u8(at + 3)) << 24;
}

std::string Payload::text(size_t& at, size_t size, Escape mode) const {
  if (at >= bytes_.size()) return "";
  return strEncode(mode, size, bytes_, at);
}

std::string Payload::raw(size_t at, size_t count) const {
  std::string text;
  for (size_t i = at; i < bytes_.size() && i < at + count; ++i) {
    const auto c = static_cast<char>(bytes_[i]);
    if (c == '\0' || c == '"' || c == '\\' || static_cast<uint8_t>(c) < 0x20) break;
    text += c;
  }
  return text;
}

Json::Json(std::string_view error) : text_{"{\"error\": \""} {
  text_ += error;
  text_ += '"';
}

Json& Json::operator()(std::string_view key, std::string_view value) {
  text_ += ", \"";
  text_ += key;
  text_ += "\": \"";
  text_ += value;
  text_ += '"';
  return *this;
}

Json& Json::operator()(std::string_view key, long long value) { return (*this)(key, std::to_string(value)); }

Json& Json::operator()(std::string_view key, char value) {
  return (*this)(key, value == '\0' ? std::string{} : HtmlEscapedAscii(std::string_view{&value, 1}));
}

Json& Json::Raw(std::string_view key, std::string_view value) {
  text_ += ", \"";
  text_ += key;
  text_ += "\": ";
  text_ += value;
  return *this;
}

std::string ErrorText(std::string_view error) { return Json{error}.str(); }

const SimpleCommand* FindSimpleCommand(std::string_view name) {
  static const auto* const index = [] {
    auto* rows = new std::unordered_map<std::string_view, const SimpleCommand*>;
    for (auto table :
         {SystemSettingRows(), TelephonySettingRows(), IntegrationRows(), MaintenanceRows(), StatisticsRows(),
          RfpRows(), IpRfpRows(), TraceRows(), MessageLogRows(), ConfigKeyRows()}) {
      for (const SimpleCommand& row : table) rows->emplace(row.name, &row);
    }
    return rows;
  }();
  const auto found = index->find(name);
  return found == index->end() ? nullptr : found->second;
}

namespace {

const SimpleCommand* CurrentRow() {
  const CgiCommand* current = State().cgi.current;
  return current ? FindSimpleCommand(current->name) : nullptr;
}

}  // namespace

int SimpleReq() {
  const SimpleCommand* row = CurrentRow();
  if (!row) return CGI_REQ_BAD_ARGUMENT;
  wire::Writer out;
  if (row->build && !row->build(out)) return CGI_REQ_BAD_ARGUMENT;
  if (SendEmd(row->event, row->sub_event, out.view()) > 0) return CGI_REQ_SENT;
  if (!row->send_error) return CGI_REQ_SEND_ERROR;
  State().cgi.output = SendFailure(row->send_error);
  return CGI_REQ_DONE;
}

int SimpleCfm(const EmdFrame& message) {
  const SimpleCommand* row = CurrentRow();
  if (!row || !Is(message, row->answer_event, row->answer_sub_event)) return CGI_CFM_NOT_MINE;
  if (row->answer_size != 0 && !IsEmdMsgValid(message, row->answer_size)) return CGI_CFM_DONE;
  std::string answer = row->answer(Payload{message.payload});
  if (answer.empty()) return CGI_CFM_NOT_MINE;
  State().cgi.output = std::move(answer);
  return CGI_CFM_DONE;
}

std::string SendFailure(const char* name) {
  return Format("{\"error\": \"%s: %s\"}\n", name, SystemError().c_str());
}

int AnswerSent(ssize_t sent, const char* failure) {
  State().cgi.output = sent > 0 ? std::string{"{\"error\": \"none\"}"} : SendFailure(failure);
  return CGI_REQ_DONE;
}

}  // namespace webmgr
