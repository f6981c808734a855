// Small operations on files, commands and texts that the sections share.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdarg>

#include "filegen/filegen.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

// What Windows-1252 puts at 0x80 to 0x9F; 0 where it has nothing. 0x9F is taken as Z with a dot above.
constexpr std::array<uint16_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x017B,
};

}  // namespace

// A null path opens nothing instead of being passed to fopen. The object then tests false, and
// Write and Print on it do nothing.
ReportFile::ReportFile(const char* path, const char* mode) : file_(path ? fopen(path, mode) : nullptr) {}

void ReportFile::Write(std::string_view text) {
  // An empty view may have no data at all, which fwrite must not be given.
  if (file_ && !text.empty()) fwrite(text.data(), 1, text.size(), file_.get());
}

void ReportFile::Print(const char* format, ...) {
  if (!file_) return;
  va_list arguments;
  va_start(arguments, format);
  vfprintf(file_.get(), format, arguments);
  va_end(arguments);
}

void CannotOpenFile() { puts("cannot open file"); }

// The title is written and this descriptor closed before the command starts, so the title stands
// above the output that the command appends to the same file. With no output path, or one that
// will not open, the command is not run at all.
void RunCommandToFile(const CommandRecord& command) {
  if (!command.output) return;
  const int fd = open(command.output, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  if (!command.title.empty()) {
    const std::string line = Format("---------- %s----------\n", command.title.c_str());
    WriteAll(fd, wire::AsBytes(line));
  }
  close(fd);
  Arguments arguments;
  // Empty arguments are left out, not passed on as empty strings.
  for (const std::string* argument : {&command.argument1, &command.argument2}) {
    if (!argument->empty()) arguments.push_back(*argument);
  }
  SpawnCmd(command.path, arguments, Wait::kYes, {.output_path = command.output, .append_output = true});
}

void ClearDirectory(const std::string& path) {
  for (const std::string& name : ListDirectory(path)) {
    std::string entry = path + "/" + name;
    if (entry.size() > 127) entry.resize(127);
    // The result is not looked at: an entry that cannot be unlinked, such as a subdirectory, stays
    // and the loop goes on.
    unlink(entry.c_str());
  }
}

// Stops at the first NUL or before the first character that would not fit whole, so a sequence is
// never split. With size 4, "a" and 0xE9 become 61 C3 A9, and nothing more fits beside the NUL.
std::string Latin1ToUtf8(std::string_view source, size_t size) {
  std::string out;
  for (const char c : source) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == 0) break;
    uint32_t code = byte;
    if (byte >= 0x80 && byte <= 0x9F) {
      code = kWindows1252[byte - 0x80];
      // A byte without a Windows-1252 character is dropped, and the text after it is still
      // converted.
      if (code == 0) continue;
    }
    if (code < 0x80) {
      if (out.size() + 1 >= size) break;
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // The size is tested before the subtraction, which would wrap round to a huge limit for a
      // size below 2.
      if (size < 2 || out.size() >= size - 2) break;
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Three bytes are needed from 0x800 up, which only the table's codes reach: 0x80 gives
      // 0x20AC, written as E2 82 AC.
      if (size < 3 || out.size() >= size - 3) break;
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace filegen
