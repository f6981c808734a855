// The IP base stations' link server in the test's loop, with the real relay process and scripted neighbours.
#pragma once

#include <deque>

#include "host/radio/ip_base_station.h"
#include "lib/qsf/config.h"
#include "proto/signal/ccf.h"
#include "proto/signal/ip_rfp.h"
#include "tests/support/process_test.h"

namespace test {

using namespace rfp_link;

Bytes Hex(std::string_view text);

// A base station that says and does only what the test tells it to.
class ScriptedRfp {
 public:
  explicit ScriptedRfp(uint32_t own_ip = 0x7F000002);
  ScriptedRfp(const ScriptedRfp&) = delete;

  void Write(ByteView bytes);
  void Send(Code code, const ProtobufCMessage& message) { Write(PackFrame(code, message)); }
  void Send(Code code, std::string_view hex_body) { Write(MakeFrame(kProtobufType + code, Hex(hex_body))); }
  void SendStartup(uint32_t serial, uint32_t version = kProtocolVersion, uint32_t capabilities = 5);

  // Waits for the next frame. Next gives all of it in hexadecimal, NextBody expects the code.
  std::string Next();
  Bytes NextBody(Code code);

  bool IsQuiet();  // no frame waits
  bool IsOpen();
  bool IsClosedSoon();
  void Close() { stream_.Close(); }
  int fd() const { return stream_.fd(); }

 private:
  Stream stream_;
  std::deque<Bytes> frames_;
};

// Keeps what it gets over the air, in hexadecimal.
struct Handset : radio::Portable {
  std::vector<std::string> log;
  Bytes heard;
  uint8_t spoken_code = radio::kSilentCode;

  void OnPage(ByteView data) override { log.push_back("page " + wire::ToHex(data)); }
  void OnData(ByteView unit) override { log.push_back("data " + wire::ToHex(unit)); }
  void OnDisconnected() override { log.emplace_back("disconnected"); }
  void Hear(ByteView codes) override { heard.insert(heard.end(), codes.begin(), codes.end()); }
  void Speak(MutableBytes codes) override { codes[0] = spoken_code; }
};

class IpRfpTest : public ProcessTest {
 public:
  static constexpr uint32_t kContext = 0x11223344;

  IpRfpTest();
  ~IpRfpTest() override;

  void StartServer();
  void RestartServer();

  // These are up when the call returns.
  ScriptedRfp& AddScripted(uint32_t serial);
  radio::IpBaseStation& AddSimulated(radio::IpBaseStationOptions options);

  // Management requests come from the administration process.
  template <typename Layout = IpRfpRequest>
  static SignalOf<Layout> NewRequest(size_t tail_length = 0) {
    auto request = NewSignal<Layout>(tail_length);
    request->requester = {kContext, ADMIN_PROCESS_ID};
    return request;
  }
  void Request(SubEvent sub_event, Signal request = NewRequest());
  template <typename Answer>
  Answer AwaitAnswer(SubEvent sub_event) {
    const Signal signal = admin.Await(RFP_MANAGE_PRIMITIVE, sub_event);
    const Answer* answer = signal.As<Answer>();
    EXPECT_TRUE(answer && answer->requester.context == kContext);
    return answer ? *answer : Answer{};
  }

  // The record as management sees it. Asking takes a second when its base station is up and mute.
  RfpRecordImage Record(RfpNo rfp);
  bool Write(const RfpRecordImage& record);

  void SendMac(SubEvent sub_event, MacAddress address, std::string_view hex_data);

  Neighbour& admin = Script(ADMIN_PROCESS_ID);
  Neighbour& lc = Script(LC_PROCESS_ID);
  Neighbour& hl_me = Script(HL_ME_PROCESS_ID);
  Neighbour& scm = Script(SCM_PROCESS_ID);
  Neighbour& monitor = Script(MONITOR_PROCESS_ID);
  std::deque<ScriptedRfp> scripted;
  std::deque<radio::IpBaseStation> simulated;
};

}  // namespace test
