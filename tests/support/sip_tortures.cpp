/*
 * Turns the torture file into messages, line by line. A line "== name udp tcp" opens an entry with
 * its expected codes, and the lines up to the next one are expanded and appended to its bytes.
 */
#include "tests/support/sip_tortures.h"

#include <sstream>
#include <stdexcept>
#include <string_view>

#include "tests/support/sandbox.h"

namespace test {
namespace {

// "-" means that no answer is expected; "400,200" gives {"400", "200"}.
std::vector<std::string> Codes(std::string_view list) {
  std::vector<std::string> codes;
  if (list == "-") return codes;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    codes.emplace_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) return codes;
    start = comma + 1;
  }
}

// The bytes that a line of the file stands for: hex digits and repeats written out.
std::string Expand(std::string_view line) {
  std::string bytes;
  for (size_t at = 0; at < line.size();) {
    if (line.substr(at).starts_with("<hex>")) {
      const size_t end = line.find("</hex>", at);
      // Skips the 5 characters of "<hex>", then takes two digits for each byte: "0d0a" becomes CR
      // LF.
      for (at += 5; at + 1 < end; at += 2) {
        bytes += static_cast<char>(std::stoi(std::string{line.substr(at, 2)}, nullptr, 16));
      }
      at = end + 6;
    } else if (line.substr(at).starts_with("<repeat count=")) {
      const size_t close = line.find('>', at);
      const size_t end = line.find("</repeat>", close);
      // In "<repeat count=3>ab</repeat>" the number starts at 14 and `close` is 15, so "3" is read
      // and "ab" is added three times.
      const int count = std::stoi(std::string{line.substr(at + 14, close - at - 14)});
      // The recursion lets a repeat contain <hex>, but not another repeat, as the first
      // "</repeat>" ends it.
      for (int i = 0; i < count; ++i) bytes += Expand(line.substr(close + 1, end - close - 1));
      at = end + 9;
    } else {
      bytes += line[at++];
    }
  }
  return bytes;
}

}  // namespace

// A file that cannot be read, or that is not of this form, is an error: it would leave nothing to send.
std::vector<SipTorture> ReadSipTortures() {
  const std::string path = SourcePath("tests/server/sip/torture.txt");
  std::vector<SipTorture> messages;
  std::istringstream file{ReadFile(path)};
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("#")) continue;
    if (line.starts_with("== ")) {
      std::istringstream words{line.substr(3)};
      std::string name, udp, tcp;
      words >> name >> udp >> tcp;
      // The words are read in order, so a missing name or UDP list leaves `tcp` empty too.
      if (tcp.empty()) throw std::runtime_error{path + ": no answers given in " + line};
      messages.push_back({name, "", Codes(udp), Codes(tcp)});
      continue;
    }
    if (messages.empty()) throw std::runtime_error{path + ": a message before its name: " + line};
    if (line == "<allOneLine>") {
      std::string joined;
      while (std::getline(file, line) && line != "</allOneLine>") joined += line;
      // Joined before it is expanded, so the whole block gets a single CR LF and a tag may run
      // across lines of the file. Inside the block a leading "#" is content.
      line = joined;
    }
    // An empty line adds a bare CR LF, which ends the headers; one just before the next "== "
    // belongs to the message as well.
    messages.back().bytes += Expand(line) + "\r\n";
  }
  if (messages.empty()) throw std::runtime_error{path + ": no messages"};
  return messages;
}

}  // namespace test
