// A handset's messaging dialogues. It keeps what it was sent, confirms each stand-by text, and ends with
// reason 0 every dialogue in which it was shown a message that asks for no answer: the server's messaging
// waits for either.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/radio/handset/feature.h"
#include "proto/msf_elements.h"

namespace radio {

class Handset;

class Messaging : public Feature {
 public:
  struct Element {
    MsfElement code;
    Bytes data;
  };
  // A connectionless text or segment of messaging data, for all handsets, a group or this one.
  struct Broadcast {
    uint16_t address;
    uint8_t discriminator;
    Bytes data;
  };

  explicit Messaging(Handset& handset) : handset_(handset) {}

  // Opens a dialogue of its own, unless one is open, and sends the element in it.
  void Send(MsfElement code, ByteView data = {});
  void Release(uint8_t reason = 0);

  bool in_dialogue() const { return in_dialogue_; }
  const std::vector<Element>& received() const { return received_; }
  const std::string& standby_text() const { return standby_text_; }
  const Bytes& facility() const { return facility_; }  // the last FACILITY element, as a count comes
  const std::vector<Broadcast>& broadcasts() const { return broadcasts_; }
  const Bytes& envelope() const { return envelope_; }  // the last IWU_TO_IWU element, whole

  // Forgets what it was sent, as a long run does that keeps only counts.
  void ForgetReceived() {
    received_.clear();
    broadcasts_.clear();
  }

  // What it answers an alarm test with, before it ends the dialogue; empty: no answer.
  Bytes alarm_test_result;
  // What it answers an SMS and a hardware request with, before it ends the dialogue; empty: no answer.
  Bytes sms_response;
  Bytes exten_hw_answer;
  // What a partner handset answers each of its own messages with, as {OEM type, message}; empty: no answer.
  Bytes css_answer;
  // Its NV data items by element type and number. A read is answered with the item, a write replaces it.
  std::map<std::pair<uint8_t, uint16_t>, Bytes> nv_items;
  // What it answers a stand-by text with.
  uint8_t standby_confirmation = 0;
  // A handset whose user does not react: it shows what it gets and neither confirms nor ends the dialogue.
  bool silent = false;
  // A handset that answers as usual but leaves the end of the dialogue to the server.
  bool keeps_dialogue = false;

 private:
  bool OnMessage(uint8_t code, ByteView payload) override;
  void OnLinkLost() override { in_dialogue_ = false; }
  void OnBroadcast(const air::ReceivedBroadcast& broadcast) override;
  void OnElement(MsfElement code, ByteView data);
  void OnNvData(ByteView item);
  void EndAnswered();

  Handset& handset_;
  bool in_dialogue_ = false;
  std::vector<Element> received_;
  std::string standby_text_;
  Bytes facility_;
  std::vector<Broadcast> broadcasts_;
  Bytes envelope_;
};

}  // namespace radio
