// What the tests of the whole system, as scripts/run starts it, share: how long it may take to come up, how
// to reach into the machine that it runs on, and a fixture that starts it and talks to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/launcher/run/first_call.h"
#include "host/services/webserver/web_login.h"
#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"

namespace test {

inline constexpr std::chrono::seconds kStartUp{150};  // under the sanitizers

// The newest process of that name, in the test's own sandbox.
inline pid_t Newest(const std::string& name) { return std::stoi(RunProgram({"pgrep", "-nx", name}).output); }

// A path of the system's machine, seen from the test.
inline std::string OnServer(const std::string& path) {
  return Format("/proc/%d/root%s", Newest("run"), path.c_str());
}

// Moves the clock of the system's machines on, as its launcher does at start-up: the shared offset, then a
// wake-up for the loop of every program. It returns once each loop has read its wake-up, which a loop does
// only after the pass that runs the timers the jump made due: a program that a loaded host held up would
// otherwise take two jumps as one, and a timer that starts itself again from its expiry would run once for
// both. Nothing else jumps once the system is running.
inline void JumpSystemClock(std::chrono::milliseconds distance) {
  const std::string script = Format(
      "import glob, mmap, os, select, struct, time\n"
      "with open('/run/sandbox/clock/offset', 'r+b') as f:\n"
      "    m = mmap.mmap(f.fileno(), 8)\n"
      "    m[:8] = struct.pack('=q', struct.unpack('=q', m[:8])[0] + %lld)\n"
      "readers = {}\n"
      "for fd in glob.glob('/proc/[0-9]*/fd/*'):\n"
      "    try:\n"
      "        path = os.readlink(fd)\n"
      "        if path.startswith('/run/sandbox/clock/program-'):\n"
      "            readers.setdefault(path, []).append(open(fd.split('/fd/')[0] + '/comm').read().strip())\n"
      "    except OSError:\n"
      "        pass\n"
      "def read_by_someone(path):\n"
      "    try:\n"
      "        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))\n"
      "        return True\n"
      "    except OSError:\n"
      "        return False\n"
      "def unread(path):\n"
      "    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)\n"
      "    try:\n"
      "        return bool(select.select([fd], [], [], 0)[0])\n"
      "    finally:\n"
      "        os.close(fd)\n"
      "# The launcher keeps a pipe too, which it empties only when it jumps itself; the programs of the\n"
      "# other machines are not seen here.\n"
      "woken = [path for path in glob.glob('/run/sandbox/clock/program-*')\n"
      "         if read_by_someone(path) and readers.get(path) != ['run']]\n"
      "if not woken:\n"
      "    exit('no program to wake')\n"
      "for path in woken:\n"
      "    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)\n"
      "    os.write(fd, b'j')\n"
      "    os.close(fd)\n"
      "deadline = time.monotonic() + %lld\n"
      "while woken and time.monotonic() < deadline:\n"
      "    time.sleep(0.005)\n"
      "    woken = [path for path in woken if unread(path) and read_by_someone(path)]\n"
      "print(' '.join(name for path in woken for name in readers.get(path, [path])))\n"
      "exit(1 if woken else 0)\n",
      static_cast<long long>(distance.count()), static_cast<long long>(kPatience.count()));
  const Outcome jumped = RunProgram({"python3", "-c", script}, {.machine = Newest("run")});
  EXPECT_EQ(jumped.status, 0) << "these programs have not taken the jump: " << jumped.output;
}

// The records of the system log in which a request or a signal reached no one who serves it: a process of the
// server or the EMD service dropped an EMD request that it does not know or cannot read, or one of the EMD
// service's own processes got a signal or an answer that it does not expect. It ends with a request that no
// one serves, sent as a client of the EMD service: once its record is in the log, so are those of every
// request before it, and a log without the EMD service's records cannot pass for one without drops.
inline std::string DroppedRequests() {
  constexpr char kLast[] = "drops unknown EMD request 0x7F/0x00 of 0 bytes";
  const Outcome sent =
      RunProgram({"python3", "-c",
                  "import socket\n"
                  "socket.create_connection(('127.0.0.1', 10000)).sendall(bytes([0x7F, 0, 0, 0]))\n"},
                 {.machine = Newest("run")});
  if (sent.status != 0) return "the EMD service takes no client: " + sent.output;
  std::string log;
  const bool logged = WaitUntil([&] {
    log = ReadFile(OnServer("/var/log/messages.1")) + ReadFile(OnServer("/var/log/messages"));
    return Contains(log, kLast);
  });
  if (!logged) return "the EMD service's records are not in the log";
  std::string dropped;
  for (const std::string_view line : Split(log, '\n')) {
    if (Contains(line, kLast)) continue;
    const bool unexpected = Contains(line, "emdd[") && Contains(line, "Unexpected");
    const bool refused = Contains(line, "drops unknown EMD request") ||
                         Contains(line, "drops malformed EMD request") ||
                         Contains(line, "EMD message is cut short");
    if (unexpected || refused) dropped += std::string{line} + '\n';
  }
  return dropped;
}

// The system, started with its flash file systems kept in a folder of the test's, from its prompt and by web
// command.
class WholeSystem : public testing::Test {
 protected:
  void Start(const std::string& state) {
    system_ = Program{{"run", "--state", state}};
    ASSERT_TRUE(WaitUntil([&] { return system_.Printed("The system is running"); }, kStartUp))
        << system_.Output();
  }

  // Types at the prompt and waits for the text.
  [[nodiscard]] bool Prompt(const std::string& line, std::string_view expected) {
    const size_t before = system_.Output().size();
    system_.Type(line + "\n");
    return WaitUntil([&] { return system_.Output().find(expected, before) != std::string::npos; });
  }

  // The answer's body.
  static std::string Web(const std::string& command) {
    const Outcome run = RunProgram({"webui_cgi", command}, {.machine = Newest("run")});
    const size_t body = run.output.find("\n\n");
    return body == std::string::npos ? run.output : run.output.substr(body + 2);
  }

  // The first stored users, as the web commands give them, without what their handsets are doing.
  static std::string Users(int count) {
    std::string users;
    for (int index = 1; index <= count; ++index) {
      const std::string user = Web(Format("getuser:%d", index));
      users += user.substr(0, user.find("\"l_activity\"")) + '\n';
    }
    return users;
  }

  // A call from the handset to the SIP phone, with two seconds of talk.
  [[nodiscard]] bool CallsThePhone(const std::string& handset) {
    if (!Prompt("dial " + handset + " 300", handset + ": connected")) return false;
    std::this_thread::sleep_for(std::chrono::seconds{2});  // the audio goes at the pace of the wall clock
    return Prompt("hangup " + handset, handset + ": idle, heard 425 Hz");
  }

  // The tone at the end of the SIP phone's last call, as it recorded what it heard.
  static int PhoneHeard() {
    int heard = 0;
    for (const std::string& file : ListFolder(OnServer("/tmp/phone"))) {
      if (file.ends_with("-dec.wav")) heard = launcher::ToneInRecording(file);
    }
    return heard;
  }

  // The web login that the system made at its first start.
  std::string Login() const { return webserver::ShownPassword(system_.Output()); }

  Program system_;
};

}  // namespace test
