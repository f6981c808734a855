// The whole system as scripts/run starts it, worked through its prompt from a pipe: calls both ways between
// a handset and the SIP phone, through Kamailio, with PCMA and SRTP required; 103's handset is at the wired
// base station of the RFP line card.
#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "host/launcher/run/first_call.h"
#include "lib/qsf/text.h"
#include "tests/support/sandbox.h"
#include "tests/system/whole_system.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

constexpr char kState[] = "/tmp/state";
constexpr char kCapture[] = "/tmp/calls.pcap";
constexpr const char* kSystemPrograms[] = {"qgap",     "mediaresd", "kamailio", "baresip",
                                           "handsets", "lighttpd",  "board",    "configd"};

Outcome OnServerShell(const std::string& line) {
  return RunProgram({"sh", "-c", line}, {.machine = Newest("run")});
}

// What follows `from` in the program's output.
std::string After(const Program& program, size_t from) { return program.Output().substr(from); }

class FirstCall : public WholeSystem {
 protected:
  // baresip's TCP control takes a netstring of JSON.
  static void PhoneDials(const std::string& uri) {
    const std::string script = Format(
        "import json, socket\n"
        "c = json.dumps({'command': 'dial', 'params': '%s'})\n"
        "s = socket.create_connection(('127.0.0.1', 4444))\n"
        "s.sendall(f'{len(c)}:{c},'.encode())\n"
        "s.recv(1000)\n",
        uri.c_str());
    EXPECT_EQ(RunProgram({"python3", "-c", script}, {.machine = Newest("run")}).status, 0);
  }

  // The media card's channels in use, the most that were, and those that have been freed, as the statistics
  // give them through the EMD service: "ACTIVE MOST FREED" for each card.
  static std::string MediaCardChannels() {
    const std::string script =
        "import socket\n"
        "s = socket.create_connection(('127.0.0.1', 10000))\n"
        "s.sendall(bytes([0x28, 0x32, 0, 0]))\n"
        "data = b''\n"
        "while True:\n"
        "    while len(data) >= 4 and len(data) >= 4 + int.from_bytes(data[2:4], 'little'):\n"
        "        size = 4 + int.from_bytes(data[2:4], 'little')\n"
        "        head, body, data = data[:2], data[4:size], data[size:]\n"
        "        if head == bytes([0x28, 0x33]):\n"
        "            for card in range(int.from_bytes(body[:2], 'little')):\n"
        "                row = body[3 + 29 * card:]\n"
        "                print(*(int.from_bytes(row[a:b], 'little') for a, b in ((2, 4), (4, 6), (6, 10))))\n"
        "            raise SystemExit\n"
        "    data += s.recv(4096)\n";
    return RunProgram({"python3", "-c", script}, {.machine = Newest("run")}).output;
  }
};

TEST_F(FirstCall, CallsBothWaysLeaveNothingBehindAndTheUsersSurviveARestart) {
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  EXPECT_THAT(system_.Output(), HasSubstr("the handset 101 heard 425 Hz, the SIP phone 300 heard 1000 Hz"));
  EXPECT_THAT(system_.Output(), HasSubstr("the key 5 reached the SIP phone as a telephone event"));

  // The web port reaches this side's loopback, and the users are those of the web commands.
  const std::string login = "admin:" + Login();
  EXPECT_THAT(
      RunProgram({"curl", "-s", "-u", login, "http://127.0.0.1:8080/cgi-bin/webui_cgi?getuser:3"}).output,
      HasSubstr("\"local_no\": \"103\""));

  // The calls' SIP and media, which tshark reads. Every TCP connection here is a link of our own (base
  // stations, media card, line card, interfaces) or the phone's control, which tshark cannot read: it would
  // take a link by its ephemeral port for whatever claims that port (48898: AMS) and call it malformed.
  Program capture{{"tshark", "-i", "any", "-f", "not tcp", "-w", kCapture}, {.machine = Newest("run")}};
  ASSERT_TRUE(WaitForOutput(capture, "Capture started"));

  // From a handset to the SIP phone, with a key in the call.
  size_t from = system_.Output().size();
  ASSERT_TRUE(Prompt("dial 102 300", "102: connected")) << After(system_, from);
  system_.Type("keys 102 7\n");
  std::this_thread::sleep_for(2s);  // the audio goes at the pace of the wall clock
  ASSERT_TRUE(Prompt("hangup 102", "102: idle, heard ")) << After(system_, from);
  EXPECT_THAT(After(system_, from), HasSubstr("102: idle, heard 425 Hz"));
  EXPECT_EQ(PhoneHeard(), 1000);
  EXPECT_TRUE(WaitUntil(
      [] { return Contains(ReadFile(OnServer("/run/sandbox/output/stdbuf.1")), "received event: '7'"); }));

  // From the SIP phone to the handset at the wired base station, and back.
  from = system_.Output().size();
  PhoneDials("sip:103@192.168.0.1:5080");
  ASSERT_TRUE(WaitUntil([&] { return Contains(After(system_, from), "103: rings from 300"); }))
      << After(system_, from);
  ASSERT_TRUE(Prompt("answer 103", "103: connected")) << After(system_, from);
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(Prompt("hangup 103", "103: idle, heard ")) << After(system_, from);
  EXPECT_THAT(After(system_, from), HasSubstr("103: idle, heard 425 Hz"));
  EXPECT_EQ(PhoneHeard(), 1000);
  from = system_.Output().size();
  EXPECT_TRUE(CallsThePhone("103")) << After(system_, from);
  EXPECT_EQ(PhoneHeard(), 1000);

  capture.Stop(SIGINT);
  const Outcome malformed = OnServerShell(
      Format("tshark -r %s -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null", kCapture));
  EXPECT_EQ(malformed.status, 0);
  EXPECT_EQ(malformed.output, "");
  const Outcome sip =
      OnServerShell(Format("tshark -r %s -Y 'sip.Method == \"INVITE\"' 2>/dev/null", kCapture));
  EXPECT_EQ(std::ranges::count(sip.output, '\n'), 6) << "three calls, each through Kamailio" << sip.output;

  // Nothing of the calls is left.
  from = system_.Output().size();
  ASSERT_TRUE(Prompt("status", "103: registered")) << After(system_, from);
  EXPECT_THAT(After(system_, from), HasSubstr("base station 0: up, 0 voice paths"));
  EXPECT_THAT(After(system_, from), HasSubstr("base station 1: up, 0 voice paths"));
  EXPECT_THAT(After(system_, from), HasSubstr("wired base station 1: up"));
  EXPECT_THAT(After(system_, from), Not(HasSubstr("connected")));
  EXPECT_EQ(MediaCardChannels(), "0 2 6\n")
      << "each of two calls of IP base stations took two channels, each of two wired ones one, and gave "
         "them back";

  EXPECT_EQ(DroppedRequests(), "");
  system_.CloseInput();
  EXPECT_EQ(system_.Wait(kStartUp), 0);
  for (const char* name : kSystemPrograms) EXPECT_NE(RunProgram({"pgrep", "-x", name}).status, 0) << name;

  // Again: the users are there, and the handsets find them.
  ASSERT_NO_FATAL_FAILURE(Start(kState));
  EXPECT_THAT(system_.Output(), Not(HasSubstr("password")));
  EXPECT_THAT(system_.Output(), HasSubstr("the handset 101 heard 425 Hz"));
  system_.Type("quit\n");
  EXPECT_EQ(system_.Wait(kStartUp), 0);
}

}  // namespace
}  // namespace test
