// TagFile as the base-station files use it. Damage and full disks are tested with the subscriber database.
#include "server/core/tag_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "lib/wire/bytes.h"
#include "tests/support/process_test.h"

namespace {

const std::string kPath = "/bp_data/db/test.dat";

// Twelve elements with 37 + `extra` bytes of data.
TagRecord Record(size_t extra) {
  TagRecord record{TagElement::Number(1, 0x0203, 2), TagElement::Text(2, std::string(25 + extra, 'x'))};
  for (uint16_t tag = 3; tag <= 12; ++tag) record.push_back(TagElement::Number(tag, tag, 1));
  return record;
}

std::vector<TagRecord> Copies(const TagRecords& records) {
  std::vector<TagRecord> copies;
  for (size_t n = 0; n < records.size(); ++n) copies.push_back(ToTagRecord(records[n]));
  return copies;
}

TEST(TagFile, KeepsRecordsThatFitAndReadsGapsAsEmpty) {
  TagFile file = TagFileCreate(kPath, {"Kind", 4096, 100, "10022150530"});
  EXPECT_TRUE(TagFileWriteRecord(file, 512, Record(12)));
  EXPECT_FALSE(TagFileWriteRecord(file, 512, Record(13)));

  file = TagFileOpen(kPath, "Kind", 4096);
  EXPECT_EQ(file.format.system_id, "10022150530");
  EXPECT_EQ(TagFileReadRecord(file, 511), TagRecord{});
  EXPECT_EQ(TagFileReadRecord(file, 512), Record(12));
  EXPECT_EQ(TagFileReadRecord(file, 512)->front().number(), 0x0203U);
  EXPECT_EQ(TagFileReadRecord(file, 513), std::nullopt);
  EXPECT_FALSE(TagFileOpen(kPath, "Other", 4096));
  EXPECT_FALSE(TagFileOpen(kPath, "Kind", 1));
}

// Whatever follows the elements must be zero, up to the record's last byte.
TEST(TagFile, ARecordWithAnythingButZerosAfterItsElementsIsDamaged) {
  const Bytes bare = EncodeTagRecord(Record(0));
  EXPECT_EQ(DecodeTagRecord(bare), Record(0));  // no padding at all
  Bytes padded = bare;
  padded.resize(bare.size() + 33);
  EXPECT_EQ(DecodeTagRecord(padded), Record(0));
  for (const size_t at : {bare.size(), bare.size() + 1, bare.size() + 16, padded.size() - 1}) {
    Bytes damaged = padded;
    damaged[at] = 0x80;
    EXPECT_EQ(DecodeTagRecord(damaged), std::nullopt) << at;
  }
}

TEST(TagFile, AFileOfAnotherSystemIsPutAsideAndItsRecordsAreNotTaken) {
  struct Case {
    const char* written_for;
    const char* own;
    bool taken;
  };
  // clang-format off
  const Case cases[] = {
      {"10022150530",  "10022150530", true},
      {"010022150530", "10022150530", true},   // the same number, spelled otherwise
      {"14022150530",  "10022150530", true},   // written while 2.4 GHz base stations marked the ARI
      {"10022150530",  "14022150530", true},
      {"14012345670",  "10022150530", false},
      {"10012345670",  "10022150530", false},
      {"0",            "10022150530", true},   // written before the board knew its ARI
      {"",             "10022150530", true},
      {"10012345670",  "",            true},   // a board without an ARI refuses nothing
  };
  // clang-format on
  for (const Case& c : cases) {
    RemoveFile(kPath);
    RemoveFile(kPath + ".damaged");
    TagFile file = TagFileCreate(kPath, {"Kind", 4096, 100, c.written_for});
    ASSERT_TRUE(TagFileWriteRecord(file, 1, Record(0)));
    file = TagFileOpenOrCreate(kPath, {"Kind", 4096, 100, c.own});
    EXPECT_EQ(TagFileReadRecord(file, 1), c.taken ? std::optional{Record(0)} : std::nullopt) << c.written_for;
    EXPECT_EQ(FileExists(kPath + ".damaged"), !c.taken) << c.written_for;
  }
}

TEST(TagFile, ChangesItsRecordLengthUnlessThatLosesData) {
  TagFile file = TagFileCreate(kPath, {"Kind", 1, 256});
  TagFileWriteRecord(file, 3, Record(12));
  EXPECT_FALSE(TagFileSetRecordLength(file, 99));
  EXPECT_EQ(TagFileGetRecordLength(file), 256);

  file = TagFileOpenOrCreate(kPath, {"Kind", 1, 100});
  EXPECT_EQ(TagFileGetRecordLength(file), 100);
  EXPECT_EQ(TagFileReadRecord(file, 3), Record(12));
}

TEST(TagFile, ARecordThatIsCutOffIsReportedOnce) {
  TagFile file = TagFileCreate(kPath, {"Kind", 1, 100});
  TagFileWriteRecord(file, 0, Record(0));
  ASSERT_EQ(truncate(kPath.c_str(), static_cast<off_t>(*FileSize(kPath) - 1)), 0);
  for (int start = 0; start < 2; ++start) {
    file = TagFileOpen(kPath, "Kind", 1);
    EXPECT_EQ(TagFileReadRecord(file, 0), TagRecord{});
  }
  EXPECT_TRUE(FileExists(kPath + ".damaged"));
  EXPECT_FALSE(FileExists(kPath + ".damaged.1"));
}

// The database reads its files whole at start: what it takes must be what reading each record gives, the
// gaps, the damage and its repair, and a record cut off at the end included.
TEST(TagFile, ReadsARunOfRecordsAsReadingEachInTurnDoes) {
  TagFile file = TagFileCreate(kPath, {"Kind", 1, 100});
  for (const size_t index : {1, 2, 4, 5}) TagFileWriteRecord(file, index, Record(index));
  Bytes damaged = wire::ToBytes(wire::AsBytes(*ReadFile(kPath)));
  damaged[512 + 2 * 100 + 10] ^= 1;
  damaged.pop_back();
  const std::string other = "/bp_data/db/other.dat";
  for (const std::string& path : {kPath, other}) {
    ASSERT_TRUE(ReplaceFile(path, {reinterpret_cast<const char*>(damaged.data()), damaged.size()}));
  }

  TagFile each = TagFileOpen(kPath, "Kind", 1);
  std::vector<TagRecord> in_turn;
  while (std::optional<TagRecord> record = TagFileReadRecord(each, in_turn.size() + 1)) {
    in_turn.push_back(std::move(*record));
  }
  TagFile whole = TagFileOpen(other, "Kind", 1);
  const std::vector<TagRecord> at_once = Copies(TagFileReadRecords(whole, 1, 99));
  EXPECT_EQ(at_once, (std::vector<TagRecord>{Record(1), {}, {}, Record(4), {}}));
  EXPECT_EQ(at_once, in_turn);
  EXPECT_EQ(ReadFile(other), ReadFile(kPath));  // each damaged record erased, the cut-off one made whole
  EXPECT_TRUE(FileExists(other + ".damaged"));
  EXPECT_EQ(Copies(TagFileReadRecords(whole, 2, 3)), (std::vector<TagRecord>{{}, {}, Record(4)}));
}

// A file that cannot be read is reported once, as reading its first record reports it, and is not taken
// for an empty one that may be written over.
class TagFileRead : public test::ProcessTest {};

TEST_F(TagFileRead, AFileThatCannotBeReadIsReportedOnceAndClosed) {
  TagFile written = TagFileCreate(kPath, {"Kind", 1, 100});
  ASSERT_TRUE(TagFileWriteRecord(written, 1, Record(1)));
  TagFile file{.path = kPath, .format = written.format, .fd = Fd{open(kPath.c_str(), O_WRONLY | O_CLOEXEC)}};
  ASSERT_TRUE(file);
  EXPECT_TRUE(TagFileReadRecords(file, 1, 10).empty());
  EXPECT_FALSE(file);
  EXPECT_EQ(TimesLogged("TagFile: Cannot read " + kPath), 1U);
}

}  // namespace
