// The status commands that the CGI answers from the daemon's files, without asking the daemon.
#include <sys/file.h>

#include <fstream>
#include <map>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "webfront/webui_cgi/cgi.h"

namespace webui {
namespace {

// A text from a status file, made safe inside a JSON string; the daemon has escaped what it wrote already.
std::string JsonText(std::string_view text) {
  std::string safe;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"') {
      safe += "&quot;";
    } else if (c == '\\') {
      safe += "&#92;";
    } else if (byte < 0x20 || byte >= 0x80) {
      safe += Format("&#%d;", byte);
    } else {
      safe += c;
    }
  }
  return safe;
}

std::string FirstLine(const char* path, size_t limit) {
  std::ifstream file{path};
  std::string line;
  std::getline(file, line);
  return line.substr(0, limit);
}

std::string Checkgetsystemlogs() {
  const std::string status = FirstLine("/tmp/getlogsstatus", 31);
  if (status.starts_with("Progress"))
    return Format("{\"error\":\"none\", \"status\":\"%s\"}\n", JsonText(status).c_str());
  if (status == "Processing") return "{\"error\":\"none\", \"status\":\"Processing\"}\n";
  if (status == "Done") return FirstLine("/tmp/getlogsresult", 4999);
  return "";
}

std::string MessageOf(const char* path, size_t limit) {
  const std::string line = FirstLine(path, limit);
  WriteFile(path, "");
  return Format("{\"error\":\"none\", \"message\":\"%s\"}\n", JsonText(line).c_str());
}

std::string Checkemail() {
  const std::string line = FirstLine("/tmp/vxremail.tmp", 99);
  return Format("{\"error\":\"none\", \"status\":\"%s\", \"finished\":\"%d\"}", JsonText(line).c_str(),
                line.empty() ? 0 : 1);
}

std::string RequestListOf(const char* path) {
  const std::string text = ReadFile(path).value_or("");
  WriteFile(path, "");
  return RequestList(text);
}

// The daemon appends under the same lock, so no record is read half written.
std::string Checkhandsetupdate() {
  std::string line;
  if (FILE* file = std::fopen("/tmp/vxrhandsetupdate.tmp", "r+")) {
    flock(fileno(file), LOCK_EX);
    char buffer[3072] = {};
    if (std::fgets(buffer, sizeof(buffer), file)) line = buffer;
    flock(fileno(file), LOCK_UN);
    std::fclose(file);
    WriteFile("/tmp/vxrhandsetupdate.tmp", "");
  }
  return ProgressList(Trim(line, "\r\n"));
}

using Local = std::string (*)();
const std::map<std::string_view, Local> kLocalCommands = {
    {"checkgetsystemlogs", Checkgetsystemlogs},
    {"waittrace", [] { return MessageOf("/tmp/vxrtrace.tmp", 9999); }},
    {"waitnetworkdiagnose", [] { return MessageOf("/tmp/vxrnetworkdiagnose.tmp", 1023); }},
    {"checkmsf", [] { return RequestListOf("/tmp/vxrmsf.tmp"); }},
    {"checkcc", [] { return RequestListOf("/tmp/vxrcc.tmp"); }},
    {"checkemail", Checkemail},
    {"checkhandsetupdate", Checkhandsetupdate},
};

// The value of `key:` in a record, up to `end`: the next ';', or for the last field the record's last ';'.
std::optional<std::string_view> Field(std::string_view record, std::string_view key,
                                      std::string_view end = ";") {
  const std::string start = std::string{key} + ':';
  const size_t at = record.starts_with(start) ? 0 : record.find(";" + start);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t value = at + start.size() + (at == 0 ? 0 : 1);
  const size_t stop = end.empty() ? record.rfind(';') : record.find(end, value);
  if (stop == std::string_view::npos || stop < value) return record.substr(value);
  return record.substr(value, stop - value);
}

}  // namespace

std::optional<std::string> LocalCommand(std::string_view argument) {
  const auto found = kLocalCommands.find(argument);
  if (found == kLocalCommands.end()) return std::nullopt;
  return kTextHeader + found->second();
}

std::string RequestList(std::string_view file_text) {
  std::string list = "{\"error\":\"none\", \"msfrequests\":[";
  for (std::string_view line : Split(file_text, '\n')) {
    line = line.substr(0, 199);
    std::vector<std::string_view> fields;
    for (std::string_view field : Split(line, '~')) {
      field = Trim(field, "\r\n");
      if (!field.empty()) fields.push_back(field);
    }
    if (fields.empty()) continue;
    list += "{\"request\":\"" + JsonText(fields[0]) + "\", \"params\":[";
    for (size_t i = 1; i < fields.size(); ++i) {
      if (i > 1) list += ",";
      list += "\"" + JsonText(fields[i]) + "\"";
    }
    list += "]},";
  }
  if (list.ends_with(',')) list.pop_back();
  return list + "]}";
}

// Records stand one after the other on the line, each beginning with "HandsetType:".
std::string ProgressList(std::string_view line) {
  if (line.empty()) return "{\"error\":\"no_progress_received\"}";
  std::string list = "{\"error\": \"none\", \"debug\":[";
  constexpr std::string_view kStart = "HandsetType:";
  bool first = true;
  for (size_t at = line.find(kStart); at != std::string_view::npos;) {
    const size_t next = line.find(kStart, at + kStart.size());
    const std::string_view record =
        line.substr(at, next == std::string_view::npos ? line.size() - at : next - at);
    at = next;
    const auto text = Field(record, "text_string", "");
    if (!text || text->empty()) break;
    const auto error = static_cast<unsigned>(LeadingNumber(Field(record, "error_code").value_or("0"))) & 0xFF;
    const auto id = static_cast<unsigned>(LeadingNumber(Field(record, "id").value_or("0")));
    const std::string local =
        JsonText(Field(record, "LocalNo", ";text_string:").value_or("None").substr(0, 25));
    if (!first) list += ",";
    first = false;
    list += Format(
        "{\"error\":\"none\", \"error_code\":\"%u\", \"id\":\"%u\", \"LocalNo\":\"%s\", "
        "\"text_string\":\"%s\"}",
        error, id, local.empty() ? "None" : local.c_str(), JsonText(*text).c_str());
  }
  return list + "]}";
}

}  // namespace webui
