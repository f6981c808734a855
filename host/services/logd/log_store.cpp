// Turns log records into lines and keeps them.
#include "host/services/logd/log_store.h"

#include <cstdio>

#include "lib/qsf/file.h"
#include "lib/qsf/log.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"

namespace logd {
namespace {

constexpr size_t kRingSize = 1 << 20;
constexpr uint64_t kMaxFileSize = 4 << 20;
const std::string kMessagesFile = "/var/log/messages";
const std::string kDumpFile = "/var/log/logdump.txt";

const char* LevelName(int level) {
  constexpr const char* kNames[] = {"emergency", "critical", "error", "warning", "notice", "info"};
  if (level <= kLogInfo) return kNames[level];
  return level <= kLogDebug ? "debug" : "trace";
}

// Later lines of a text are indented, so that none can pass for a record of its own.
std::string FormatLine(std::chrono::milliseconds time, std::string_view sender, int level,
                       std::string_view text) {
  // The remainder is padded to three digits: 61005 ms ends in ".005". A text "a\nb" becomes "a",
  // then "b" behind four spaces.
  return Format("%s.%03d %s %s: %s\n", FormatLocalTime("%Y-%m-%dT%H:%M:%S", time).c_str(),
                static_cast<int>(time.count() % 1000), std::string{sender}.c_str(), LevelName(level),
                ReplaceAll(Trim(text, "\r\n"), "\n", "\n    ").c_str());
}

void AppendRotating(const std::string& path, std::string_view text) {
  // The size is checked before the append, so the file can pass 4 MiB by one line and is moved
  // aside at the next. The rename replaces an earlier ".1", which leaves at most one old file. A
  // file without a size counts as 0 bytes and is not renamed.
  if (FileSize(path).value_or(0) > kMaxFileSize) std::rename(path.c_str(), (path + ".1").c_str());
  AppendToFile(path, text);
}

}  // namespace

void Ring::Add(const std::string& line) {
  size_ += lines_.emplace_back(line).size();
  // The size of the front line is taken off before the pop destroys it. With 1048500 bytes held, a
  // line of 100 makes 1048600, over the limit of 1048576; dropping an oldest line of 80 leaves
  // 1048520 and ends the loop.
  for (; size_ > kRingSize; lines_.pop_front()) size_ -= lines_.front().size();
}

std::string Ring::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line;
  return text;
}

void LogStore::Receive(ByteView datagram) {
  const auto* header = wire::View<LogRecordHeader>(datagram);
  // The daemon reads one byte more than the longest record, so a longer one fails here instead of
  // being kept cut short.
  if (!header || header->kind > LogRecordHeader::kDumpRequest ||
      datagram.size() > sizeof *header + kMaxLogTextLength) {
    return Complain(Format("Dropped a bad record of %zu bytes", datagram.size()));
  }
  const std::string sender = Format("%s[%u]", header->program.str().c_str(), header->pid.value());
  const std::chrono::milliseconds time{header->time.value()};
  Add(header->level, FormatLine(time, sender, header->level, wire::AsText(datagram.subspan(sizeof *header))));

  // The request was added as a line above, so the dump shows it too.
  if (header->kind != LogRecordHeader::kDumpRequest) return;
  const std::string version = GetSoftwarePcs();
  ReplaceFile(kDumpFile, Format("Dump asked for by %s, software %s\n", sender.c_str(), version.c_str()) +
                             records_.Text());
}

void LogStore::Complain(const std::string& text) {
  Add(kLogError, FormatLine(GetTime(), "logd", kLogError, text));
}

void LogStore::Add(int level, const std::string& line) {
  records_.Add(line);
  // Levels past info end here, in records_ alone.
  if (level > kLogInfo) return;
  messages_.Add(line);
  AppendRotating(kMessagesFile, line);
}

}  // namespace logd
