// Nothing is lost: restarts, kills, damage, a full disk, backup and restore.
#include <sys/resource.h>
#include <sys/wait.h>

#include <numeric>
#include <random>

#include "tests/server/db/fixture.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using enum UserField;
using testing::ElementsAre;

const std::string kUsersFile = "/bp_data/db/users.dat";

// While it lives, no file can grow beyond `size`.
class FullDisk {
 public:
  explicit FullDisk(rlim_t size) {
    // By default the signal would end the process at the first write beyond the limit. Ignored, it
    // lets the write fail with an error that the database can answer.
    signal(SIGXFSZ, SIG_IGN);
    Limit(size);
  }
  // The destructor of a copy would lift the limit while the original still needs it.
  FullDisk(const FullDisk&) = delete;
  ~FullDisk() { Limit(RLIM_INFINITY); }

 private:
  static void Limit(rlim_t size) {
    // The hard limit stays infinite, because an unprivileged process could not raise it again
    // afterwards.
    const rlimit limit{size, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
};

class Storage : public DbTest {
 protected:
  void Send(EmdSubEvent sub_event, ByteView payload = {}) {
    emd_.Send(APP_DB_PROCESS_ID, EMD_TO_APP_DB, UserDataEvent, sub_event, payload);
  }

  // As the web interface does it.
  Bytes Backup() {
    Bytes archive;
    for (Send(0x36);; Send(0x39, Bytes{0})) {
      const Bytes block = emd_.Take(UserDataEvent, 0x38).value();
      // The first byte of a block is not part of the archive, and a block of two bytes or fewer
      // ends the transfer. A single last byte sent on its own would therefore be taken for the end
      // and lost.
      if (block.size() <= 2) return archive;
      archive.insert(archive.end(), block.begin() + 1, block.end());
    }
  }

  bool Restore(ByteView archive) {
    // Each step is acknowledged by a single 0. No answer or a different one means that the restore
    // was refused.
    const auto is_taken = [&] { return emd_.Take(UserDataEvent, 0x39) == Bytes{0}; };
    uint8_t total = 0;
    Send(0x37);
    while (!archive.empty()) {
      if (!is_taken()) return false;
      // With the sum in front, 999 bytes make a message of 1000.
      const ByteView data = archive.first(std::min<size_t>(archive.size(), 999));
      const uint8_t sum = std::accumulate(data.begin(), data.end(), uint8_t{0});
      Send(0x38, wire::Writer{}.u8(sum).bytes(data).view());
      total += sum;
      archive = archive.subspan(data.size());
    }
    if (!is_taken()) return false;
    // The last message holds the sum of all bytes modulo 256 and nothing else: blocks that sum to
    // 200 and 100 give 44. An empty archive gets here without having sent a block.
    Send(0x38, Bytes{total});
    return is_taken();
  }
};

TEST_F(Storage, AFullDatabaseComesBackFromItsFilesAndFromABackup) {
  for (int n = 1; n <= kMaxUsers; ++n) ASSERT_EQ(Add(SipUser(n)).user_id, n);
  EXPECT_EQ(Add(SipUser(kMaxUsers + 1)).status, DbStatus::kFull);
  Restart();
  const Bytes archive = Backup();
  EXPECT_LT(archive.size(), 4'000'000U);

  ASSERT_EQ(RunShell("rm /bp_data/db/*.dat").status, 0);
  Restart();
  ASSERT_EQ(db_get_highest_UserId(), 0);
  ASSERT_TRUE(Restore(archive));
  // Reading the users after another reload shows that the restore reached the files and not just
  // the memory.
  Restart();
  for (int n = 1; n <= kMaxUsers; ++n) ASSERT_EQ(Read(n, SipUser(n)), SipUser(n));
  EXPECT_EQ(RunShell("stat -c %a /bp_data/db/*").output, "600\n600\n600\n600\n");
}

TEST_F(Storage, NoLengthOfABackupLosesItsLastByte) {
  for (int n = 1; n <= 2; ++n) Add(SipUser(n));
  // One character at a time, until the archive is one byte longer than a whole block.
  for (const UserField field : {kAuthUser, kAuthPassword, kSipDomain, kSipUserName}) {
    for (int n = 1; n <= 2; ++n) {
      // The size falls as the text gets shorter, and the loop stops at 1000, which is 999 and one
      // more. Five characters are kept so that the number in front survives.
      for (std::string text = SipUser(n)[field]; text.size() > 5 && Backup().size() > 1000;) {
        text.pop_back();
        Write(n, {{field, text}});
      }
    }
  }
  const Bytes archive = Backup();
  ASSERT_EQ(archive.size(), 1000U);
  EXPECT_TRUE(Restore(archive));
}

TEST_F(Storage, ARestoreReplacesEverythingOrNothing) {
  Add(SipUser(1));
  const Bytes archive = Backup();
  Write(1, {{kName, "Later"}});
  Add(SipUser(2));
  SipHeard();

  Bytes flipped = archive;
  // `Restore` computes its sums from the changed bytes, so they agree, and the archive itself has
  // to reveal the damage.
  flipped[100] ^= 1;
  EXPECT_FALSE(Restore(flipped));
  EXPECT_FALSE(Restore(ByteView{archive}.first(archive.size() - 1)));
  EXPECT_FALSE(Restore({}));
  {
    const FullDisk full{100'000};
    EXPECT_FALSE(Restore(archive));
  }
  Restart();
  EXPECT_EQ(db_get_Name(1), "Later");
  // The failed attempts must not leave files of their own next to the four.
  EXPECT_EQ(ListDirectory("/bp_data/db").size(), 4U);

  EXPECT_TRUE(Restore(archive));
  EXPECT_EQ(Read(1, SipUser(1)), SipUser(1));
  EXPECT_EQ(db_get_highest_UserId(), 1);
  // The restored user is announced between 68 and 69 with reason 4. User 2 vanishes without a
  // delete signal.
  EXPECT_THAT(SipHeard(), ElementsAre("68", "64 1 4 0", "69"));
}

TEST_F(Storage, ARestoreThatWasInterruptedCountsOnlyOnceCommitted) {
  Add(SipUser(1));
  const std::string stage = "cd /bp_data/db; for f in *.dat; do cp /tmp/$f $f.restored; done";
  RunShell("cp /bp_data/db/*.dat /tmp");
  Add(SipUser(2));
  // Copies of the older state lie ready but there is no commit file, so the restart has to keep
  // both users.
  RunShell(stage);
  Restart();
  EXPECT_EQ(db_get_highest_UserId(), 2);

  // Looks like a restore that stopped after moving the first file. As it is committed, the restart
  // must finish the rest, or users and handsets would come from different states.
  RunShell(stage + "; touch restore.commit; mv users.dat.restored users.dat");
  Restart();
  EXPECT_EQ(db_get_highest_UserId(), 1);
  EXPECT_EQ(db_get_highest_PPID(), 1);
}

TEST_F(Storage, AWriteThatFailsIsAnsweredAsAFailureAndLeavesNothing) {
  Add(SipUser(1));
  {
    // The record of a full user is longer than 100 bytes, so its write breaks off in the middle.
    // The remainder must be gone after the restart, or it would be logged as damage.
    const FullDisk full{*FileSize(kUsersFile) + 100};
    EXPECT_EQ(Add(SipUser(2)).status, DbStatus::kOutOfMemory);
  }
  EXPECT_EQ(db_get_highest_UserId(), 1);
  Restart();
  EXPECT_EQ(db_get_highest_PPID(), 1);
  EXPECT_FALSE(Logged("damaged"));

  RemoveFile(kUsersFile);  // as the return to the defaults does
  EXPECT_EQ(Write(1, {{kName, "Late"}}), DbStatus::kOutOfMemory);
  EXPECT_FALSE(::FileExists(kUsersFile));
}

TEST_F(Storage, DamageCostsOnlyItsRecordAndIsKept) {
  for (int n = 1; n <= 3; ++n) Add(SipUser(n));
  std::string content = ::ReadFile(kUsersFile).value();
  // Texts are stored as they are, so this finds the standby text of user 2 and spoils its first
  // character within the record.
  content[content.find(SipUser(2)[kStandbyText])] = '!';
  ::WriteFile(kUsersFile, content);
  ::WriteFile("/bp_data/db/devices.dat", "no header");
  Restart();

  EXPECT_TRUE(Logged("Record 2 of /bp_data/db/users.dat is damaged"));
  EXPECT_EQ(::ReadFile(kUsersFile + ".damaged"), content);
  EXPECT_EQ(::ReadFile("/bp_data/db/devices.dat.damaged"), "no header");
  EXPECT_FALSE(db_get_LocalNo(2));
  EXPECT_EQ(Read(3, SipUser(3)), SipUser(3));
  // The file of the handsets was useless, so their numbers must have come back from the users.
  EXPECT_EQ(db_get_PPID_by_IPEI(IpeiNumber(3)), 3);
}

constexpr int kWrittenUsers = 8;

// Write n gives user n % kWrittenUsers + 1 the name n and a handset of serial number n; `answers` gets each
// n.
[[noreturn]] void WriteForEver(int first, int answers) {
  for (int n = first;; ++n) {
    // Write 100 goes to user 100 % 8 + 1 = 5, and eight writes in a row reach all eight users.
    const UserId id = n % kWrittenUsers + 1;
    db::User user = *db::FindUser(id);
    user.name = std::to_string(n);
    user.ipei = IpeiNumber(n);
    // The number is reported after the save has returned, so whatever the parent reads was
    // answered as stored. `_exit` keeps the child from running the exit handlers of the test
    // program.
    if (db::SaveUser(id, user).status != DbStatus::kOk || write(answers, &n, sizeof n) < 0) _exit(1);
  }
}

TEST_F(Storage, AKilledWriterLosesNoWriteThatItAnswered) {
  for (int n = 0; n < kWrittenUsers; ++n) AddUser({.local_no = std::to_string(n), .line_type = kLineDect});
  std::minstd_rand random{1};
  for (int round = 0, last = 100; round < 200; ++round) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const Fd answers{ends[0]};
    const pid_t writer = fork();
    if (writer == 0) WriteForEver(last + 1, ends[1]);
    // If the parent kept its copy of the writing end, the reads after the kill would wait for ever
    // instead of meeting the end of the pipe.
    close(ends[1]);
    // After eight answers each user has been written in this round, so each name is a number that
    // `std::stoi` can read.
    for (int n = 0; n < kWrittenUsers; ++n)
      ASSERT_EQ(read(answers.get(), &last, sizeof last), ssize_t{sizeof last});
    usleep(random() % 1000);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    // Empties the pipe, which leaves the last answered write in `last`.
    while (read(answers.get(), &last, sizeof last) > 0) {
    }

    Restart();
    for (int n = last; n > last - kWrittenUsers; --n) {
      const UserId id = n % kWrittenUsers + 1;
      const int stored = std::stoi(db_get_Name(id).str());
      // The kill may fall between saving and answering, so write `last + 1` may be there too. With
      // `last` at 120, user 2 holds 113 or already 121.
      ASSERT_TRUE(stored == n || stored == last + 1) << "write " << n << " reads as " << stored;
      // Name and IPEI came from the same write, so they must agree even if it was cut short.
      ASSERT_EQ(db_get_device_IPEI(db_get_PPID(id)), IpeiNumber(stored));
    }
  }
  EXPECT_FALSE(Logged("damaged"));
}

}  // namespace
}  // namespace test
