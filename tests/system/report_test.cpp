// The service report of the whole system as scripts/run starts it, fetched as an outside application
// fetches it: a plain client of the EMD port asks for the system logs and acknowledges every piece.
#include <gmock/gmock.h>

#include <cstring>
#include <map>
#include <thread>

#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/system/whole_system.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr auto kReportRun = 150s;
constexpr char kState[] = "/tmp/state";
constexpr int kLastTextRow = 24;  // the rows after it are archives and files that others leave

bool HasCrlfEnds(const std::string& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return true;
}

// What one system-logs run delivered.
struct Delivered {
  std::string output;                // of the client
  std::map<int, std::string> names;  // by row of the report file table

  // The names without the prefix that the company information gives them.
  std::map<int, std::string> Unprefixed() const {
    std::map<int, std::string> bare;
    const size_t prefix = names.contains(0) ? names.at(0).size() - std::strlen("configuration.txt") : 0;
    for (const auto& [row, name] : names) bare[row] = name.substr(std::min(prefix, name.size()));
    return bare;
  }

  // The content of the file whose name ends so.
  std::string Content(const std::string& folder, std::string_view ending) const {
    for (const auto& [row, name] : names) {
      if (name.ends_with(ending)) return ReadFile(OnServer(folder + "/" + name));
    }
    return "";
  }
};

class SystemReport : public WholeSystem {
 protected:
  // The client runs on the server's machine, where the EMD port is.
  static Program Client(const std::vector<std::string>& arguments) {
    Command command{"python3", "-c", ReadFile(SourcePath("tests/system/emd_client.py"))};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Program{command, {.machine = Newest("run")}};
  }

  static std::string Ask(const std::vector<std::string>& arguments) {
    Program client = Client(arguments);
    EXPECT_EQ(client.Wait(), 0) << client.Output();
    return client.Output();
  }

  // A handset calls the SIP phone, which answers by itself; `hang_up` ends the call again.
  void Call(const std::string& handset, bool hang_up = true) {
    ASSERT_TRUE(Prompt("dial " + handset + " 300", handset + ": connected")) << system_.Output();
    if (!hang_up) return;
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(Prompt("hangup " + handset, handset + ": idle")) << system_.Output();
  }

  static void FetchLogs(const std::string& folder, Delivered& delivered) {
    Program client = Client({"logs", folder});
    ASSERT_EQ(client.Wait(kReportRun), 0) << client.Output();
    delivered.output = client.Output();
    for (const std::string_view line : Split(delivered.output, '\n')) {
      if (!line.starts_with("file ")) continue;
      const std::vector<std::string_view> fields = Split(line, ' ');
      ASSERT_EQ(fields.size(), 3u) << line;
      delivered.names[std::stoi(std::string{fields[1]}) - 10000] = fields[2];
    }
  }
};

TEST_F(SystemReport, AnEmdClientGetsEveryFileOfTwoRunsAndTheCallsAndMessagesAreCounted) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  Ask({"reset"});
  ASSERT_NO_FATAL_FAILURE(Call("102"));
  ASSERT_NO_FATAL_FAILURE(Call("102"));
  EXPECT_EQ(Ask({"message", "999"}), "released 5\n");

  Delivered first;
  ASSERT_NO_FATAL_FAILURE(FetchLogs("/tmp/report1", first));
  EXPECT_THAT(first.output, HasSubstr("status 1\n"));
  EXPECT_THAT(first.output, HasSubstr("busy 2\n"));
  EXPECT_THAT(first.output, Not(HasSubstr("Back ground timer run out")));
  for (const auto& [row, name] : first.names) {
    if (row > kLastTextRow) continue;
    const std::string content = ReadFile(OnServer("/tmp/report1/" + name));
    EXPECT_FALSE(content.empty()) << name;
    EXPECT_TRUE(HasCrlfEnds(content)) << name;
  }
  const std::string statistics = first.Content("/tmp/report1", "statistics.txt");
  EXPECT_THAT(statistics, HasSubstr("Total Voice Calls:       2 "));
  EXPECT_THAT(statistics, HasSubstr("Release reason. PP unknown :          1"));
  ASSERT_TRUE(first.names.contains(28)) << first.output;
  const Outcome listing = RunProgram({"tar", "tzf", OnServer("/tmp/report1/" + first.names[28])});
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_THAT(listing.output, HasSubstr("eng_cmd.txt"));
  // Every process asked for its memory usage answered, the timeslot interface's through its forwarder.
  for (const char* process :
       {"qgap", "qif_tsi", "qif_scm", "qif_sio", "qif_tap", "qif_link", "emdd", "file_gen"})
    EXPECT_THAT(listing.output, HasSubstr(Format("tmp/memusage/%s-shelf1.txt", process))) << process;
  // The media card's own archive came by TFTP and is whole.
  const Outcome card =
      RunProgram({"sh", "-c", "tar -xzOf \"$0\" --wildcards 'tmp/eng_mr/mr_eng_*.tar.gz' | tar -tz",
                  OnServer("/tmp/report1/" + first.names[28])});
  EXPECT_EQ(card.status, 0) << card.output;
  EXPECT_THAT(card.output, HasSubstr("tmp/eng/eng_cmd.txt"));
  EXPECT_THAT(first.Content("/tmp/report1", "Warnings.txt"), Not(HasSubstr("lacks")));

  // Again, with a call going on.
  ASSERT_NO_FATAL_FAILURE(Call("101", false));
  Delivered second;
  ASSERT_NO_FATAL_FAILURE(FetchLogs("/tmp/report2", second));
  EXPECT_THAT(second.output, HasSubstr("status 1\n"));
  EXPECT_THAT(second.output, Not(HasSubstr("Back ground timer run out")));
  EXPECT_EQ(second.Unprefixed(), first.Unprefixed());
  const std::string active = second.Content("/tmp/report2", "statistics.txt");
  const size_t list = active.find("--- ACTIVE CALL LIST ---");
  ASSERT_NE(list, std::string::npos);
  EXPECT_THAT(active.substr(list), testing::ContainsRegex("\\| +101\\| [A-Za-z]+"));

  // Every request of the report generator reached a process that serves it.
  EXPECT_EQ(DroppedRequests(), "");

  system_.Type("hangup 101\n");
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

}  // namespace
}  // namespace test
