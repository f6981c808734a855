/*
 * Places one test call from a simulated handset to the SIP phone by typing commands to the radio
 * program and waiting for expected words in the output of both programs. Place runs the steps in
 * order: dial, connect, press a key, talk, hang up. It then prints the tone each side heard and
 * whether the key arrived.
 */
#include "host/launcher/run/first_call.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "host/launcher/files.h"
#include "host/launcher/run/services.h"
#include "host/radio/tone.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
constexpr auto kTalk = 2s;  // of real time: the audio runs on the wall clock's pace
constexpr char kCaller[] = "101";
constexpr char kKey = '5';
constexpr size_t kSampleRate = 8000;
constexpr char kRecordings[] = "/tmp/phone";

}  // namespace

// Looks again after each keep_going call, which also sets the pace; in Boot that call waits for a
// moment in Watch. Gives up when it returns false or kPatience has passed.
bool FirstCall::AwaitPrinted(const Program& program, const std::string& text, size_t from,
                             const std::function<bool()>& keep_going) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (program.Output().find(text, from) == std::string::npos) {
    if (!keep_going() || std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// An empty result is success; other texts continue the step's name, as in "first call does not
// end". The tones and the key are only printed and do not change the result.
std::string FirstCall::Place(const std::function<bool()>& keep_going) {
  const std::string caller = kCaller;
  // Taken before dialling, so that words from earlier output do not count for this call.
  const size_t radio_from = radio_.Output().size();
  const size_t phone_from = phone_.Output().size();
  printf("  %s dials %s\n", kCaller, kPhoneNumber);
  radio_.Type("dial " + caller + ' ' + kPhoneNumber + '\n');
  if (!AwaitPrinted(radio_, caller + ": connected", radio_from, keep_going)) {
    return "has no answer. The logs of qgap, kamailio and baresip tell more";
  }
  if (!AwaitPrinted(phone_, "Call established", phone_from, keep_going))
    return "is not established at the phone";
  printf("  %s is connected to %s\n", kCaller, kPhoneNumber);
  radio_.Type("keys " + caller + ' ' + kKey + '\n');
  for (const auto until = std::chrono::steady_clock::now() + kTalk;
       std::chrono::steady_clock::now() < until;) {
    if (!keep_going()) return "was interrupted";
  }
  radio_.Type("hangup " + caller + '\n');
  const size_t heard_at = radio_.Output().find(caller + ": idle, heard ", radio_from);
  if (!AwaitPrinted(radio_, caller + ": idle, heard ", radio_from, keep_going) ||
      !AwaitPrinted(phone_, "session closed", phone_from, keep_going)) {
    return "does not end";
  }
  const std::string radio_output = radio_.Output();
  const size_t at =
      radio_output.find(caller + ": idle, heard ", heard_at == std::string::npos ? radio_from : heard_at);
  // The number starts 17 characters after the match: 3 for "101" and 14 for the words behind it.
  const int handset_heard = atoi(radio_output.c_str() + at + caller.size() + strlen(": idle, heard "));
  int phone_heard = 0;
  for (const std::string& file : ListFolder(kRecordings)) {
    if (file.ends_with("-dec.wav")) phone_heard = ToneInRecording(file);
  }
  const std::string key = std::string{"received event: '"} + kKey + '\'';
  printf("  the handset %s heard %d Hz, the SIP phone %s heard %d Hz\n", kCaller, handset_heard, kPhoneNumber,
         phone_heard);
  printf("  the key %c %s the SIP phone as a telephone event\n", kKey,
         phone_.Output().find(key, phone_from) != std::string::npos ? "reached" : "did NOT reach");
  return "";
}

// Gives 0 without a "data" chunk. Samples start 8 bytes after its name begins, past name and
// length, and run to the end of the file. With "data" at 36 in a file of 32044 bytes there are
// 16000 samples, and the last 8000, one second, are measured.
int ToneInRecording(const std::string& path) {
  const std::string file = ReadFile(path);
  const size_t data = file.find("data");
  if (data == std::string::npos || file.size() < data + 8) return 0;
  std::vector<int16_t> samples((file.size() - data - 8) / 2);
  memcpy(samples.data(), file.data() + data + 8, samples.size() * 2);
  const size_t kept = std::min(samples.size(), kSampleRate);
  return radio::ToneFrequency(std::span{samples}.last(kept));
}

}  // namespace launcher
