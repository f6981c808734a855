// The log daemon, with `logctl` as the product calls it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <thread>

#include "host/services/logd/control_protocol.h"
#include "lib/qsf/log.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/log_ring.h"
#include "lib/qsf/text.h"
#include "lib/qsf/unix_socket.h"
#include "tests/support/peers.h"

namespace {

using test::RunShell;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// Starts a fresh log daemon for each test, writes records from the test process through the client
// library, and reads them back with `logctl` or from the daemon's files under /var/log. SetUp
// waits for the control port, because `logctl` gets its answers over that port and would fail if
// it ran earlier. Records go in another way, over the daemon's local socket or a ring in shared
// memory. Tests may stop, freeze or replace daemon_, and one that replaces it must call SetUp
// again before it asks for records.
class Logd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::WaitUntil([] { return test::TcpPortListens(kLogControlPort); }));
  }

  test::Program daemon_{{"logd"}};
};

TEST_F(Logd, HandsOutRecordsAndDumpsOnRequest) {
  LogMessage(kLogDebug, "a detail");
  LogMessage(kLogError, "a fault\n");
  // Five bytes are too few for a record's header, and the daemon must report them in its own log
  // instead of dropping them silently.
  ASSERT_TRUE(SendToAbstractSocket(NewUnixDatagramSocket(), kLogSocketName, Bytes(5)));
  LogTriggerDump("out of step");

  // `dumpmessages` leaves out the debug record, while `dump` below returns it too.
  EXPECT_THAT(
      RunShell("logctl dumpmessages 127.0.0.1").output,
      AllOf(HasSubstr("error: a fault\n"), HasSubstr("bad record of 5 bytes"), Not(HasSubstr("a detail"))));
  EXPECT_THAT(
      RunShell("logctl -q -f /var/log/glogview.log dump 127.0.0.1 && cat /var/log/glogview.log").output,
      AllOf(HasSubstr("debug: a detail\n"), HasSubstr("a fault")));
  EXPECT_THAT(RunShell("cat /var/log/messages").output, HasSubstr("a fault"));
  EXPECT_THAT(RunShell("cat /var/log/logdump.txt").output,
              AllOf(HasSubstr("a detail"), HasSubstr("out of step")));
}

// The attribute counts parameters from 1: the format is the third and its arguments begin at the
// fourth. It stands on a separate declaration because GCC does not accept it in this place on a
// definition.
void LogPrefixed(int level, std::string_view prefix, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogPrefixed(int level, std::string_view prefix, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogMessageV(level, prefix, format, arguments);
  va_end(arguments);
}

// Each text reaches the daemon as it was formatted, without its last line ends and cut to what a record
// holds, and the observer whole; a failing call finds errno as it left it.
TEST_F(Logd, KeepsEachTextAsItWasFormatted) {
  std::vector<std::string> observed;
  // The observer holds a reference to the local vector, so it has to be removed before the vector
  // goes out of scope.
  QSFSetLogObserver([&](int, std::string_view text) { observed.emplace_back(text); });
  const std::string longest(kMaxLogTextLength, 'x');
  // With "long " and eight line ends the formatted text is 5 characters over the limit, without
  // the line ends 3 under it, so no 'y' may be lost.
  const std::string lines(kMaxLogTextLength - 8, 'y');
  const std::string beyond(kMaxLogTextLength + 904, 'z');
  LogMessage(kLogDebug, "%s", longest.c_str());
  LogMessage(kLogDebug, "long %s\n\n\n\n\n\n\n\n", lines.c_str());
  LogMessage(kLogDebug, "cut %s", beyond.c_str());
  // Set just before the call, so that %m has a known text and the check after it can tell whether
  // logging changed errno.
  errno = ENOENT;
  LogMessage(kLogNotice, "%d %s: %m\n", 7, "seven");
  EXPECT_EQ(errno, ENOENT);
  // The %c puts a zero byte into the formatted text. The text ends there, so "gone" shows up
  // neither at the observer nor in the dump.
  LogPrefixed(kLogTrace, "unit:Function:12: ", "Id=%d%c%s", 7, '\0', "gone");
  LogPrefixed(kLogTrace, "unit:Function:13: ", "%s", beyond.c_str());
  QSFSetLogObserver({});

  // The prefix "unit:Function:13: " takes 18 characters of the record's room, as "cut " takes 4 in
  // the dump check below.
  const std::string tail = beyond.substr(0, kMaxLogTextLength - 18);
  EXPECT_THAT(observed, testing::ElementsAre(longest, "long " + lines, "cut " + beyond,
                                             "7 seven: No such file or directory", "unit:Function:12: Id=7",
                                             "unit:Function:13: " + beyond));
  const std::string dump = RunShell("logctl dump 127.0.0.1").output;
  for (const std::string& line :
       {" debug: " + longest + "\n", " debug: long " + lines + "\n",
        " debug: cut " + beyond.substr(0, kMaxLogTextLength - 4) + "\n",
        std::string{" notice: 7 seven: No such file or directory\n"},
        std::string{" trace: unit:Function:12: Id=7\n"}, " trace: unit:Function:13: " + tail + "\n"})
    EXPECT_THAT(dump, HasSubstr(line)) << line.substr(0, 40);
}

// A client holds on to the daemon it reached, and must find the next one, whether the last one ended or
// was killed; and a forked child is named by its own pid.
TEST_F(Logd, TakesRecordsFromClientsThatOutliveItAndFromForkedChildren) {
  for (const int signal : {SIGTERM, SIGKILL}) {
    LogMessage(kLogError, "to the daemon before signal %d", signal);
    daemon_.Stop(signal);
    // No daemon runs here. The call must return all the same and leave the client able to reach
    // the next daemon.
    LogMessage(kLogError, "to nobody");
    daemon_ = test::Program{{"logd"}};
    // The new daemon has to listen before `logctl` asks it.
    SetUp();
    LogMessage(kLogError, "to the daemon after signal %d", signal);
    const std::string messages = RunShell("logctl dumpmessages 127.0.0.1").output;
    EXPECT_THAT(messages, AllOf(HasSubstr(Format("after signal %d", signal)),
                                Not(HasSubstr(Format("before signal %d", signal)))));
  }
  const pid_t child = fork();
  if (child == 0) {
    LogMessage(kLogError, "from a child");
    // Leaves without the exit handlers and unwritten output that the child copied from the test
    // process.
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_THAT(RunShell("logctl dumpmessages 127.0.0.1").output,
              HasSubstr(Format("[%d] error: from a child", child)));
}

// The last records of a program that is killed at once, or that never comes back from one pass of its loop,
// reach the daemon's store as well as its answers.
TEST_F(Logd, KeepsTheLastRecordsOfAProgramThatIsKilledOrHangs) {
  const pid_t killed = fork();
  if (killed == 0) {
    LogMessage(kLogError, "last words before the kill");
    raise(SIGKILL);
  }
  const pid_t hung = fork();
  if (hung == 0) {
    LogMessage(kLogError, "last words before the hang");
    // The child stays alive but never runs any more logging code, so its record must already be on
    // its way.
    for (;;) pause();
  }
  int status = -1;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);

  const std::string kill_line = Format("[%d] error: last words before the kill\n", killed);
  const std::string hang_line = Format("[%d] error: last words before the hang\n", hung);
  // The file is polled, since nothing here tells the test when the daemon has written it.
  EXPECT_TRUE(test::WaitUntil([&] {
    const std::string messages = RunShell("cat /var/log/messages").output;
    return Contains(messages, kill_line) && Contains(messages, hang_line);
  })) << RunShell("cat /var/log/messages").output;
  EXPECT_THAT(RunShell("logctl dump 127.0.0.1").output, AllOf(HasSubstr(kill_line), HasSubstr(hang_line)));
  // The child would otherwise pause forever and outlive the test.
  kill(hung, SIGKILL);
  ASSERT_EQ(waitpid(hung, &status, 0), hung);
}

TEST_F(Logd, KeepsTheOrderOfEachThread) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) LogMessage(kLogDebug, "thread %d record %d", t, i);
    });
  for (std::thread& thread : threads) thread.join();

  // The record number expected next from each thread. Lines of different threads may mix freely,
  // but if thread 3 shows 0, 1, 3, the check fails on 3 against 2.
  std::vector<int> next(kThreads, 0);
  const std::string dump = RunShell("logctl dump 127.0.0.1").output;
  for (const std::string_view line : Split(dump, '\n')) {
    int t = -1;
    int i = -1;
    const size_t at = line.find("debug: thread ");
    if (at == std::string::npos ||
        sscanf(std::string{line.substr(at)}.c_str(), "debug: thread %d record %d", &t, &i) != 2)
      continue;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(i, next[t]) << line;
    ++next[t];
  }
  // Finds records missing at a thread's end, which the check in the loop cannot see.
  EXPECT_THAT(next, testing::Each(kRecords));
}

// While the daemon is stopped, records beyond what it has room for are lost and counted, and the writer
// goes on at once.
TEST_F(Logd, LosesAndCountsWhatFindsTheLogFullWithoutWaiting) {
  LogMessage(kLogError, "before the stop");
  // A stopped daemon still exists but takes nothing, so the records have to pile up.
  daemon_.Kill(SIGSTOP);
  const std::string filler(200, '.');
  constexpr int kFlood = 5000;
  // 5000 records of more than 200 characters make over 1 MB of text.
  for (int i = 0; i < kFlood; ++i) LogMessage(kLogDebug, "flood %d %s", i, filler.c_str());
  daemon_.Kill(SIGCONT);
  LogMessage(kLogError, "after the flood");

  const std::string dump = RunShell("logctl dump 127.0.0.1").output;
  // The oldest records are the ones kept: the flood's first is there, and the later ones are
  // counted as lost.
  EXPECT_THAT(dump, AllOf(HasSubstr("flood 0 "), HasSubstr("after the flood"),
                          testing::ContainsRegex("Lost [0-9]+ records of services_test")));
  int kept = 0;
  for (const std::string_view line : Split(dump, '\n')) {
    if (!Contains(line, "debug: flood ")) continue;
    // A record is kept whole or not at all, so each one found must still end with the full filler.
    ASSERT_TRUE(line.ends_with(" " + filler)) << line;
    ++kept;
  }
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kFlood);
}

// A program hands the daemon a ring of its own making whose wake-up socket blocks, and has woken the daemon
// before the daemon even has it: the record in the ring is taken, and the daemon goes on answering.
TEST_F(Logd, GoesOnAfterARingWhoseWakeUpSocketBlocks) {
  const Fd memory{memfd_create("log", MFD_ALLOW_SEALING)};
  ASSERT_EQ(ftruncate(memory.get(), qsf::kLogRingMapSize), 0);
  // Sealing needs MFD_ALLOW_SEALING above, and the size must be set first, because F_SEAL_GROW
  // forbids any later growth.
  ASSERT_EQ(fcntl(memory.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
  void* const mapped =
      mmap(nullptr, qsf::kLogRingMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  int ends[2];
  // Made without SOCK_NONBLOCK, so a read from the empty socket would wait.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const Fd ours{ends[0]};
  const Fd theirs{ends[1]};

  LogRecordHeader header{.kind = LogRecordHeader::kRecord, .level = kLogError};
  header.pid = 4242;
  header.program = "handmade";
  ASSERT_TRUE(
      qsf::LogRing{mapped}.Put(wire::BytesOf(header), wire::AsBytes(std::string{"from its own ring"})));
  // Sends the one zero byte of "" as the wake-up, before the daemon holds the other end.
  ASSERT_EQ(send(ours.get(), "", 1, 0), 1);

  header.kind = LogRecordHeader::kRing;
  iovec piece{&header, sizeof header};
  // The ring's memory goes first and the wake-up socket second.
  const int descriptors[2] = {memory.get(), theirs.get()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof descriptors)] = {};
  msghdr message{
      .msg_iov = &piece, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  // CMSG_FIRSTHDR looks at msg_controllen, so the message must already point to the control
  // buffer.
  cmsghdr* const rights = CMSG_FIRSTHDR(&message);
  *rights = {.cmsg_len = CMSG_LEN(sizeof descriptors), .cmsg_level = SOL_SOCKET, .cmsg_type = SCM_RIGHTS};
  std::memcpy(CMSG_DATA(rights), descriptors, sizeof descriptors);
  const Fd socket = NewUnixDatagramSocket();
  ASSERT_TRUE(ConnectSocketTo(socket, kLogSocketName));
  ASSERT_EQ(sendmsg(socket.get(), &message, 0), static_cast<ssize_t>(sizeof header));

  const std::string line = "handmade[4242] error: from its own ring\n";
  EXPECT_THAT(RunShell("logctl dump 127.0.0.1").output, HasSubstr(line));
  EXPECT_THAT(RunShell("logctl dumpmessages 127.0.0.1").output, HasSubstr(line));
  munmap(mapped, qsf::kLogRingMapSize);
}

// Remote logging opens reading only: while the outside address can dump, a `setbind` sent through
// it is still refused.
TEST_F(Logd, IsOpenToOtherMachinesOnlyWhileRemoteLoggingIsOn) {
  const std::string outside = test::kServerAddress;
  EXPECT_EQ(RunShell("logctl dump " + outside).status, 1);
  EXPECT_EQ(RunShell("logctl setbind 0.0.0.0 localhost").status, 0);
  EXPECT_EQ(RunShell("logctl dump " + outside).status, 0);
  EXPECT_EQ(RunShell("logctl setbind 127.0.0.1 " + outside).status, 1);
  EXPECT_EQ(RunShell("logctl setbind 127.0.0.1 localhost").status, 0);
  EXPECT_EQ(RunShell("logctl dump " + outside).status, 1);
}

}  // namespace
