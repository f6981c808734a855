// Whole runs of qif_file_gen against scripted answers: the system-logs run with its transfer, the e-mail run.
#include <gmock/gmock.h>

#include <filesystem>

#include "lib/qsf/file.h"
#include "tests/filegen/scripted_system.h"

namespace test {
namespace {

using testing::HasSubstr;
using testing::Not;

bool HasCrlfEnds(const std::string& text) {
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    if (at == 0 || text[at - 1] != '\r') return false;
  }
  return true;
}

class SystemLogsRun : public testing::Test {
 protected:
  void SetUp() override { ScriptSystem(run_); }

  void RunToEnd() {
    const size_t before = run_.statuses.size();
    run_.StartSystemLogs();
    ASSERT_TRUE(run_.RunUntil([&] { return run_.statuses.size() > before; }, std::chrono::seconds{300}))
        << run_.Progress();
  }

  ScriptedRun run_;
};

TEST_F(SystemLogsRun, DeliversEveryFileWholeWithCrlfEndsAndTheArchive) {
  const std::string inventory(1201, 'i');
  WriteFile("/tmp/inventory.csv", inventory);
  WriteFile("/bp_data/config/ex_taplog.tmp", "TAP TRACE\n\nRX ( 3) Page: 41 42 43\n");
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  EXPECT_EQ(run_.statuses.back(), 1);
  EXPECT_FALSE(run_.Traced("Back ground timer run out"));
  // The TAP capture is the engineer's: the run delivers a copy and leaves it where it was.
  EXPECT_EQ(ReadFile("/bp_data/config/ex_taplog.tmp"), "TAP TRACE\n\nRX ( 3) Page: 41 42 43\n");

  // The request walks: a day of quarters and a week of them; PPIDs 1 to the highest and one more.
  EXPECT_EQ(run_.Count(StatisticEvent, 0x3C), 96u + 672u);
  EXPECT_EQ(run_.Count(UserDataEvent, 0x2E), kHighestPpid + 1u);
  // Every IP base station of the first range is asked for.
  EXPECT_EQ(run_.Count(StatisticEvent, 0x20), 256u);
  // The QSF services asked for their memory usage; the line and timeslot programs through their forwarders.
  EXPECT_EQ(run_.memory_usage_requests, (std::vector<uint8_t>{223, 45, 24, 49, 60, 39, 63, 84}));

  for (const auto& [number, file] : run_.files) {
    EXPECT_TRUE(file.ended && file.pieces_in_order) << file.name;
    for (size_t i = 0; i + 1 < file.pieces.size(); ++i) EXPECT_EQ(file.pieces[i], 500u) << file.name;
    if (number - 10000 <= 24) {
      EXPECT_TRUE(HasCrlfEnds(file.content)) << file.name;
    }
  }
  const TransferredFile* whole = run_.File("inventory.csv");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->pieces, (std::vector<size_t>{500, 500, 201}));
  EXPECT_EQ(whole->content, inventory);
  // The prefix is the company's, with its ARI and the time of the report.
  const TransferredFile* statistics = run_.File("statistics.txt");
  ASSERT_TRUE(statistics);
  EXPECT_TRUE(statistics->name.starts_with("A_B__x__ARI_40000_")) << statistics->name;

  EXPECT_THAT(statistics->content, HasSubstr("Total Voice Calls:       2"));
  EXPECT_THAT(statistics->content, HasSubstr("Release reason. PP unknown :          1"));
  EXPECT_THAT(statistics->content, HasSubstr("Release reason. OK         :          0"));
  EXPECT_THAT(statistics->content,
              HasSubstr("|     488|I  |      SIP|                     1001| Handset one"));
  // A type that has no name shows its code in the column.
  EXPECT_THAT(statistics->content,
              HasSubstr("|      61|O  | ? (0x4B)|                     1002| Handset two"));
  EXPECT_THAT(statistics->content, HasSubstr("3 pages, accumulated paging time: 6 seconds (6)"));
  // Cancelled 30 of 430 handovers is shown; 20 of 420 is too few to judge.
  EXPECT_THAT(statistics->content, HasSubstr("HO cancel rate  . :  7.0 pct."));
  const TransferredFile* rfps = run_.File("rfp_statistic.csv");
  ASSERT_TRUE(rfps);
  EXPECT_THAT(rfps->content, HasSubstr("512; 200h;;;;;0;0;0;0;0; -------;  400;30; 7.0;"));
  EXPECT_THAT(rfps->content, HasSubstr("513; 201h;;;;;0;0;0;0;0; -------;  400;20; ----- ;"));

  // The paging interface's log, from where that process writes it.
  const TransferredFile* tap = run_.File("tap_log.txt");
  ASSERT_TRUE(tap);
  EXPECT_EQ(tap->content, "TAP TRACE\r\n\r\nRX ( 3) Page: 41 42 43\r\n");

  const TransferredFile* erlang = run_.File("erlang_stat.csv");
  ASSERT_TRUE(erlang);
  EXPECT_THAT(erlang->content, HasSubstr("Saturday; 23:45:00; 23:59:59; 2.01 ;"));

  const TransferredFile* archive = run_.File("eng1.tar.gz");
  ASSERT_TRUE(archive);
  WriteFile("/tmp/delivered.tar.gz", archive->content);
  const Outcome listing = RunShell("tar tzf /tmp/delivered.tar.gz");
  EXPECT_EQ(listing.status, 0) << listing.output;
  EXPECT_THAT(listing.output, HasSubstr("tmp/eng/eng_cmd.txt"));
}

// One of two media cards does not deliver its engineering data: the warnings say so, and nothing more is
// named missing when both do.
TEST_F(SystemLogsRun, AMediaCardWithoutItsEngineeringDataIsNamedInTheWarnings) {
  run_.media_cards = 2;
  run_.media_cards_delivering = 1;
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const TransferredFile* warnings = run_.File("Warnings.txt");
  ASSERT_TRUE(warnings);
  EXPECT_THAT(
      warnings->content,
      HasSubstr("The report lacks the engineering data of the media cards: 1 of 2 media cards did not "
                "deliver theirs."));

  run_.files.clear();
  run_.media_cards_delivering = 2;
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  warnings = run_.File("Warnings.txt");
  ASSERT_TRUE(warnings);
  EXPECT_THAT(warnings->content, Not(HasSubstr("lacks")));
}

// The MSF statistics come only after the supervision has moved the run on to the page time, and move it on
// again themselves, so that no supervision waits for the page time, which never comes: the MSF statistics are
// in the report and not named missing, and the page time is named.
TEST_F(SystemLogsRun, AnAnswerThatComesAfterTheSupervisionIsInTheReportAndNotNamedMissing) {
  for (EmdSubEvent held : {0x36, 0x38}) {
    run_.responders[StatisticEvent << 8 | held] = [](EmdSubEvent, ByteView) {
      return std::vector<ScriptedAnswer>{};
    };
  }
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return run_.Count(StatisticEvent, 0x38) == 1; }, std::chrono::seconds{4000},
                            std::chrono::seconds{20}))
      << run_.Progress();
  run_.AnswerLate(StatisticEvent, 0x36, 0x37, Bytes(160, 0));
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{4000},
                            std::chrono::seconds{20}))
      << run_.Progress();
  const TransferredFile* statistics = run_.File("statistics.txt");
  const TransferredFile* warnings = run_.File("Warnings.txt");
  ASSERT_TRUE(statistics && warnings);
  EXPECT_THAT(statistics->content, HasSubstr("MSF (Supplementary Service) statistics, system level"));
  EXPECT_THAT(warnings->content,
              HasSubstr("The report lacks the page time: its answer did not come in time."));
  EXPECT_THAT(warnings->content, Not(HasSubstr("MSF statistics")));
}

// The active calls and the base-station part numbers come in pieces, and only their first pieces come: a
// section whose last piece never came is named missing, though a piece of it did come.
TEST_F(SystemLogsRun, ASectionWhoseLastPieceNeverComesIsNamedMissing) {
  run_.responders[StatisticEvent << 8 | 0x28] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{
        {0x29, wire::Writer{}.fixed_text("2024-05-06 07:08:09", 20).u8(0).ToBytes()}};
  };
  run_.responders[SystemOptionsEvent << 8 | 0x48] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0x49, Bytes{0}}};
  };
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{4000},
                            std::chrono::seconds{20}))
      << run_.Progress();
  const TransferredFile* warnings = run_.File("Warnings.txt");
  ASSERT_TRUE(warnings);
  for (const char* section : {"active calls list", "base-station part numbers"}) {
    EXPECT_THAT(warnings->content,
                HasSubstr(Format("The report lacks the %s: its answer did not come in time.", section)));
  }
}

TEST_F(SystemLogsRun, ASecondRunGivesTheSameAndARequestDuringARunIsBusy) {
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  const size_t files = run_.files.size();
  const size_t requests = run_.requests.size();
  run_.files.clear();

  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return run_.requests.size() > requests + 10; }));
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return run_.statuses.size() >= 2; }));
  EXPECT_EQ(run_.statuses[1], 2);
  ASSERT_TRUE(run_.RunUntil([&] { return run_.statuses.size() >= 3; }));
  EXPECT_EQ(run_.statuses[2], 1);
  EXPECT_EQ(run_.requests.size(), 2 * requests);
  EXPECT_EQ(run_.files.size(), files);
  // The second run is supervised as the first was.
  EXPECT_FALSE(run_.generator().Printed("has no such timer"));
}

// The IP address read of one run is never answered: the next run's read must still go out at once.
TEST_F(SystemLogsRun, ALostIpReadDoesNotHoldTheReadsOfTheNextRun) {
  bool answered_once = false;
  run_.responders[SystemOptionsEvent << 8 | 0x88] = [&](EmdSubEvent, ByteView) {
    if (!std::exchange(answered_once, true)) return std::vector<ScriptedAnswer>{};
    return std::vector<ScriptedAnswer>{{0x89, {1, 0, 0}}};
  };
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{2000},
                            std::chrono::seconds{20}))
      << run_.Progress();
  ASSERT_TRUE(run_.Traced("Back ground timer run out"));
  const size_t traces = run_.traces.size();

  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  EXPECT_EQ(run_.statuses.back(), 1);
  EXPECT_EQ(run_.Count(SystemOptionsEvent, 0x88), 2u);
  for (size_t i = traces; i < run_.traces.size(); ++i)
    EXPECT_THAT(run_.traces[i], Not(HasSubstr("Back ground timer run out")));
}

// The first file is gone when the transfer starts: the others still go, and the generator is free again.
TEST_F(SystemLogsRun, AMissingFirstFileLeavesTheOthersToGoAndEndsTheRun) {
  run_.StartSystemLogs();
  bool removed = false;
  ASSERT_TRUE(run_.RunUntil(
      [&] {
        if (!removed && run_.Traced("statistics.txt from Linux format"))
          removed = RemoveFile("/tmp/configuration.txt");
        return !run_.statuses.empty();
      },
      std::chrono::seconds{300}))
      << run_.Progress();
  EXPECT_TRUE(removed);
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  EXPECT_TRUE(run_.Traced("/tmp/configuration.txt file did not exist"));
  EXPECT_FALSE(run_.files.contains(10000));
  EXPECT_TRUE(run_.File("statistics.txt"));
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  EXPECT_EQ(run_.statuses, (std::vector<uint8_t>{1, 1}));
}

// The system has a second shelf, which answers for itself where every shelf does.
void ScriptTwoShelves(ScriptedRun& run) {
  ScriptHardware(run, std::make_shared<ScriptedHardware>(ScriptedHardware{.shelves = {{}, {}}}));
}

// A shelf-link answer without its shelf ends the chain: asking on would go on for ever.
TEST_F(SystemLogsRun, AShortShelfLinkAnswerIsNotAskedAgain) {
  ScriptTwoShelves(run_);
  run_.responders[StatisticEvent << 8 | 0xF0] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0xF1, {}}};
  };
  run_.StartSystemLogs();
  // The second shelf never sends its archive, so the engineering timer has to run out.
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty() || run_.Count(StatisticEvent, 0xF0) > 100; },
                            std::chrono::seconds{2000}, std::chrono::seconds{20}))
      << run_.Progress();
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  EXPECT_EQ(run_.Count(StatisticEvent, 0xF0), 1u);
}

// A bad-data walk whose answers are short goes on from the base station it asked for, and ends.
TEST_F(SystemLogsRun, ShortBadDataAnswersDoNotHoldTheWalk) {
  run_.responders[StatisticEvent << 8 | 0x40] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0x41, {}}};
  };
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty() || run_.Count(StatisticEvent, 0x40) > 5000; },
                            std::chrono::seconds{300}))
      << run_.Progress();
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  // RFP 0, the wired ones beyond the one shelf, and the two IP base stations that are up.
  EXPECT_EQ(run_.Count(StatisticEvent, 0x40), 1u + 448u + 2u);
}

// A short traffic answer ends the walk, as an answer of another kind does.
TEST_F(SystemLogsRun, AShortTrafficAnswerEndsTheWalk) {
  run_.responders[StatisticEvent << 8 | 0x3C] = [](EmdSubEvent, ByteView payload) {
    return std::vector<ScriptedAnswer>{{0x3D, wire::ToBytes(payload.first(1))}};
  };
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty() || run_.Count(StatisticEvent, 0x3C) > 5000; },
                            std::chrono::seconds{300}))
      << run_.Progress();
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  EXPECT_EQ(run_.Count(StatisticEvent, 0x3C), 1u);
}

// Short trace blocks end their kinds, and the read-out goes on with the next. The start-up trace's one
// block is the last and carries no text at all.
TEST_F(SystemLogsRun, ShortTraceBlocksEndTheirKinds) {
  for (const EmdSubEvent asked : {0xF0, 0xF2}) {
    run_.responders[TraceEvent << 8 | asked] = [](EmdSubEvent, ByteView payload) {
      if (payload[0] == 32) return std::vector<ScriptedAnswer>{{0xF1, Bytes{32, 1, 0, 0}}};
      return std::vector<ScriptedAnswer>{{0xF1, Bytes{payload[0], 0}}};
    };
  }
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty() || run_.Count(TraceEvent, 0xF2) > 5000; },
                            std::chrono::seconds{300}))
      << run_.Progress();
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  EXPECT_EQ(run_.Count(TraceEvent, 0xF0), 5u);
  EXPECT_EQ(run_.Count(TraceEvent, 0xF2), 0u);
}

// A last-block flag other than 0 asks for no further block, and so it ends the kind as 1 does.
TEST_F(SystemLogsRun, ATraceBlockFlaggedNeitherZeroNorOneEndsItsKind) {
  run_.responders[TraceEvent << 8 | 0xF0] = [](EmdSubEvent, ByteView payload) {
    return std::vector<ScriptedAnswer>{{0xF1, Bytes{payload[0], 2, 0, 0, 'x', 0}}};
  };
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{300}))
      << run_.Progress();
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  EXPECT_EQ(run_.Count(TraceEvent, 0xF0), 5u);
  EXPECT_FALSE(run_.Traced("Back ground timer run out"));
}

// A traffic file that cannot be opened ends its walk after one new start, and the run goes on.
TEST_F(SystemLogsRun, ATrafficFileThatWillNotOpenDoesNotHoldTheWalkForEver) {
  ASSERT_TRUE(std::filesystem::create_directories("/tmp/em_traffic_dist_day_csv"));
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty() || run_.requests.size() > 20000; },
                            std::chrono::seconds{300}))
      << run_.Progress();
  std::filesystem::remove_all("/tmp/em_traffic_dist_day_csv");
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  // The first answer and the one after the new start fail; then the week table is walked whole.
  EXPECT_EQ(run_.Count(StatisticEvent, 0x3C), 1u + 1u + 672u);
}

// The generator of a second shelf builds its archive on its own machine and sends it to the master's.
TEST(TwoShelves, TheSecondShelfsArchiveArrivesWholeInPiecesOfAThousand) {
  constexpr uint16_t kPortOffset = 100;
  ScriptedServer shelf_link{kPortOffset};
  const Machine second{"shelf2", "192.168.0.2"};
  ASSERT_TRUE(second.up());
  const Program generator =
      second.Start({"qif_file_gen", "--ip", kServerAddress},
                   {.environment = {Format("VXR5400_INTF_PORT_OFFSET=%u", kPortOffset)}});
  ScriptedRun run;
  ScriptSystem(run);
  ScriptTwoShelves(run);
  ASSERT_NO_FATAL_FAILURE(run.AddShelf(shelf_link, 2));
  // The archive that the second shelf has just built is put in place of one of exactly two pieces.
  std::string archive;
  for (int i = 0; i < 2000; ++i) archive += static_cast<char>(i * 7 % 251);
  run.on_shelf_collected = [&] { ASSERT_TRUE(WriteFile(second.Path("/tmp/eng/eng2.tar.gz"), archive)); };

  run.StartSystemLogs();
  ASSERT_TRUE(run.RunUntil([&] { return !run.statuses.empty(); }, std::chrono::seconds{2000},
                           std::chrono::seconds{5}))
      << run.Progress();
  EXPECT_EQ(run.statuses, std::vector<uint8_t>{1});
  EXPECT_FALSE(run.Traced("Back ground timer run out")) << run.Progress();
  EXPECT_EQ(run.shelf_pieces, (std::vector<std::pair<size_t, uint8_t>>{{1000, 1}, {1000, 1}, {0, 0}}));
  const TransferredFile* delivered = run.File("eng2.tar.gz");
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->content, archive);
  EXPECT_TRUE(run.File("eng1.tar.gz"));
}

constexpr uint16_t kSmtpPort = 2525;
constexpr char kSmtpUser[] = "reporter";
constexpr char kSmtpPassword[] = "S3cret pass!";
constexpr char kMailFolder[] = "/tmp/smtp";

void ScriptMailSettings(ScriptedRun& run) {
  run.responders[InstallationInfoEvent << 8 | 0x23] = [](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.u8(0).le16(kSmtpPort);
    for (const char* text : {"127.0.0.1", kSmtpUser, "gen@example.com", "ops@example.com", "a@example.com",
                             "", "c@example.com", kSmtpPassword})
      out.text(text);
    return std::vector<ScriptedAnswer>{{0x25, out.ToBytes()}};
  };
}

class EmailRun : public testing::Test {
 protected:
  void StartSmtpServer() {
    smtp_ = Program{{"python3", SourcePath("tests/filegen/smtp_server.py"), std::to_string(kSmtpPort),
                     kSmtpUser, kSmtpPassword, kMailFolder}};
    ASSERT_TRUE(WaitUntil([] { return TcpPortListens(kSmtpPort); })) << smtp_.Output();
  }

  Program smtp_;
};

TEST_F(EmailRun, MailsTheMarkedFilesThroughARealServerWithThePasswordKeptApart) {
  ASSERT_NO_FATAL_FAILURE(StartSmtpServer());
  ScriptedRun run;
  ScriptSystem(run);
  ScriptMailSettings(run);
  run.StartEmail();
  ASSERT_TRUE(run.RunUntil([&] { return run.admin_reply.has_value(); }, std::chrono::seconds{300}))
      << run.Progress();
  EXPECT_EQ(*run.admin_reply, std::pair(0u, 0u));

  EXPECT_EQ(ReadFile(Format("%s/login", kMailFolder)), "accepted\n");
  EXPECT_EQ(ReadFile(Format("%s/subject", kMailFolder)), "VXR5400 - 40000 - A.B (x)");
  std::vector<std::string> attached;
  for (const std::string& path : ListFolder(Format("%s/attachments", kMailFolder)))
    attached.push_back(path.substr(path.rfind('/') + 1));
  for (const char* mailed :
       {"configuration.txt", "statistics.txt", "restart_data.txt", "Warnings.txt", "eng1.tar.gz"})
    EXPECT_THAT(attached, testing::Contains(mailed));
  for (const char* kept :
       {"gain_data.txt", "trace_level_4.txt", "traffic_day_dist.csv", "free_mem.txt", "RS232log.txt"})
    EXPECT_THAT(attached, Not(testing::Contains(kept)));
  for (const std::string& name : attached) {
    EXPECT_THAT(ReadFile(Format("%s/attachments/%s", kMailFolder, name.c_str())),
                Not(HasSubstr(kSmtpPassword)))
        << name;
  }
  for (const std::string& call : RecordedCommands()) EXPECT_THAT(call, Not(HasSubstr(kSmtpPassword)));
  EXPECT_THAT(run.generator().Output(), Not(HasSubstr(kSmtpPassword)));
  for (const std::string& trace : run.traces) EXPECT_THAT(trace, Not(HasSubstr(kSmtpPassword)));
  // The copies go together, the empty one left out.
  const std::vector<std::string> calls = RecordedCommands();
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call.starts_with(
        "mailsend -smtp 127.0.0.1 -port 2525 -f gen@example.com -t ops@example.com -cc "
        "a@example.com,c@example.com +bc -sub VXR5400 - 40000 - A.B (x) -attach");
  }));
}

// The page-time and MSF statistics answers are lost and the system statistics come empty: the mail still
// goes, and it and the warnings name the three sections as missing, in the report's words, rather than show
// zeros.
TEST_F(EmailRun, ALostPageTimeAnswerStillEndsInAMailWithEveryFileConverted) {
  ASSERT_NO_FATAL_FAILURE(StartSmtpServer());
  ScriptedRun run;
  ScriptSystem(run);
  ScriptMailSettings(run);
  for (EmdSubEvent lost : {0x36, 0x38}) {
    run.responders[StatisticEvent << 8 | lost] = [](EmdSubEvent, ByteView) {
      return std::vector<ScriptedAnswer>{};
    };
  }
  run.responders[StatisticEvent << 8 | 0x24] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0x25, {}}};
  };
  run.StartEmail();
  ASSERT_TRUE(run.RunUntil([&] { return run.admin_reply.has_value(); }, std::chrono::seconds{4000},
                           std::chrono::seconds{20}))
      << run.Progress();
  EXPECT_EQ(*run.admin_reply, std::pair(0u, 0u));
  EXPECT_TRUE(run.Traced("forcing completion of process"));
  const std::optional<std::string> statistics =
      ReadFile(Format("%s/attachments/statistics.txt", kMailFolder));
  ASSERT_TRUE(statistics);
  EXPECT_THAT(*statistics, HasSubstr("RFP (Digital base stations) STATISTICS"));
  for (const char* later : {"trace_level_3.txt", "erlang_stat.csv", "Warnings.txt"})
    EXPECT_TRUE(FileExists(Format("%s/attachments/%s", kMailFolder, later))) << later;
  EXPECT_THAT(*statistics, Not(HasSubstr("Time since statistic reset")));
  const std::string warnings = ReadFile(Format("%s/attachments/Warnings.txt", kMailFolder));
  EXPECT_THAT(warnings,
              HasSubstr("The report lacks the system statistics: the server's answer held 0 of 212 bytes."));
  EXPECT_THAT(warnings, HasSubstr("The report lacks the MSF statistics: its answer did not come in time."));
  EXPECT_THAT(warnings, HasSubstr("The report lacks the page time: its answer did not come in time."));
  EXPECT_THAT(ReadFile(Format("%s/body", kMailFolder)),
              HasSubstr("Missing: system statistics, MSF statistics, page time \r\n"));
  EXPECT_THAT(warnings, Not(HasSubstr("engineering data"))) << "it came";
}

// The answer that was waited for comes in while the files are still being converted after the forced end:
// the mail must wait for the conversion rather than go with the first file alone.
TEST_F(EmailRun, AForcedEndConvertsEveryFileBeforeALateAnswerCanSendTheMail) {
  ASSERT_NO_FATAL_FAILURE(StartSmtpServer());
  ScriptedRun run;
  ScriptSystem(run);
  ScriptMailSettings(run);
  run.responders[StatisticEvent << 8 | 0x38] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{};
  };
  run.StartEmail();
  ASSERT_TRUE(run.RunUntil([&] { return run.Traced("forcing completion of process"); },
                           std::chrono::seconds{4000}, std::chrono::seconds{20}))
      << run.Progress();
  ASSERT_FALSE(run.admin_reply) << "mailed before the conversion had begun";
  ASSERT_FALSE(run.Traced("Converting files completed")) << run.Progress();
  run.AnswerLate(StatisticEvent, 0x38, 0x39, Bytes(160, 0));
  ASSERT_TRUE(run.RunUntil([&] { return run.admin_reply.has_value(); }, std::chrono::seconds{300}))
      << run.Progress();
  EXPECT_EQ(*run.admin_reply, std::pair(0u, 0u));
  const std::vector<std::string> calls = RecordedCommands();
  const auto mail = std::find_if(calls.begin(), calls.end(),
                                 [](const std::string& call) { return call.starts_with("mailsend"); });
  ASSERT_NE(mail, calls.end());
  for (const char* mailed : {"configuration.txt", "statistics.txt", "trace_level_3.txt", "Warnings.txt"}) {
    EXPECT_THAT(*mail, HasSubstr(Format("-attach /tmp/%s,text/plain", mailed))) << mailed;
    // As the mail carried it: the report files themselves go as soon as the reply is sent.
    const std::string content = ReadFile(Format("%s/attachments/%s", kMailFolder, mailed));
    ASSERT_FALSE(content.empty()) << mailed;
    EXPECT_TRUE(HasCrlfEnds(content)) << mailed;
  }
}

TEST_F(EmailRun, WithoutCompanyAndAddressNoMailGoes) {
  ScriptedRun run;
  ScriptSystem(run, "Company name", "Address");
  ScriptMailSettings(run);
  run.StartEmail();
  ASSERT_TRUE(run.RunUntil([&] { return run.admin_reply.has_value(); }, std::chrono::seconds{60}))
      << run.Progress();
  EXPECT_EQ(*run.admin_reply, std::pair(3u, 0u));
  EXPECT_EQ(run.Count(InstallationInfoEvent, 0x23), 0u);
  for (const std::string& call : RecordedCommands()) EXPECT_THAT(call, Not(HasSubstr("mailsend")));
}

TEST_F(SystemLogsRun, AClientThatStopsMidTransferFreesTheGenerator) {
  run_.stop_at = {10001, 7};
  run_.StartSystemLogs();
  ASSERT_TRUE(
      run_.RunUntil([&] { return !run_.stop_at && run_.files.size() >= 2; }, std::chrono::seconds{300}));
  // Nothing more comes of that run, and the next one is not refused.
  ASSERT_FALSE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{10}));
  EXPECT_FALSE(run_.files.contains(10002));
  ASSERT_NO_FATAL_FAILURE(RunToEnd());
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
}

// A client that stops acknowledging gets nothing more, and within the supervision time the generator is free.
TEST_F(SystemLogsRun, AClientThatGoesSilentMidTransferFreesTheGeneratorWithinTheSupervision) {
  run_.stop_at = {10001, ScriptedRun::kGoSilent};
  run_.StartSystemLogs();
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.stop_at; }, std::chrono::seconds{300}));
  const size_t files = run_.files.size();
  ASSERT_FALSE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{420},
                             std::chrono::seconds{30}));
  EXPECT_EQ(run_.files.size(), files);
  // The client wakes up as the next run begins and owes its acknowledgement still: the next run's files come
  // whole and in order all the same, none of the old one's with them.
  run_.files.clear();
  run_.StartSystemLogs();
  run_.SendEmd(SystemOptionsEvent, 0xA5, wire::Writer{}.le32(10001).le32(0).u8(3).view());
  ASSERT_TRUE(run_.RunUntil([&] { return !run_.statuses.empty(); }, std::chrono::seconds{300}))
      << run_.Progress();
  EXPECT_EQ(run_.statuses, std::vector<uint8_t>{1});
  ASSERT_FALSE(run_.files.empty());
  for (const auto& [number, file] : run_.files) {
    EXPECT_TRUE(file.ended && file.pieces_in_order) << number << ' ' << file.name;
  }
}

// An answer that the supervision gave up on comes while the files go out: no file starts over.
TEST_F(SystemLogsRun, ALateAnswerDuringTheTransferDoesNotSendTheFilesAgain) {
  run_.responders[StatisticEvent << 8 | 0x38] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{};
  };
  run_.stop_at = {10001, ScriptedRun::kGoSilent};
  run_.StartSystemLogs();
  ASSERT_TRUE(
      run_.RunUntil([&] { return !run_.stop_at; }, std::chrono::seconds{4000}, std::chrono::seconds{20}))
      << run_.Progress();
  run_.AnswerLate(StatisticEvent, 0x38, 0x39, Bytes(160, 0));
  EXPECT_FALSE(
      run_.RunUntil([&] { return !run_.files.at(10000).pieces_in_order; }, std::chrono::seconds{10}));
  EXPECT_EQ(run_.files.size(), 2u);
}

}  // namespace
}  // namespace test
