// A simulated handset. It speaks the air format of proto/link/air.h through a simulated base station, on the
// program's event loop; one program can be all 4096.
//
//   radio::Handset anna{{.ipei = ipei}};
//   anna.MoveTo(&base);
//   anna.Subscribe();
//   ASSERT_TRUE(RunUntil([&] { return anna.is_registered(); }));
//   anna.phone().Dial("102");
//
// The handset itself keeps the link and the registration. Everything else is a Feature in a file of its own,
// as the Phone, Messaging and FirmwareUpdate are.
#pragma once

#include <memory>

#include "host/radio/air.h"
#include "host/radio/handset/feature.h"
#include "host/radio/handset/firmware.h"
#include "host/radio/handset/messaging.h"
#include "host/radio/handset/phone.h"
#include "lib/qsf/timer.h"
#include "proto/link/air.h"

namespace radio {

struct HandsetOptions {
  Ipei ipei{};
  Ppid ppid = kNoPpid;  // of one that has subscribed before
  SwPartNo sw_part_no{kHandsetSeries2[0], kHandsetSeries2[1], 0, 1};
  Octets<2> capabilities{};
  std::string sw_pcs = "14A";
  std::string hw_pcs = "01A";
  std::string model_no = "SIM1";
  std::string product_name = "Simulated handset";
};

class Handset : private Portable {
 public:
  // It is switched on, and out of range.
  explicit Handset(HandsetOptions options);

  // Null is out of range. There is no handover: a call is lost. In range, it registers its location.
  void MoveTo(BaseStation* base);
  using Portable::base;
  using Portable::connected;

  // These two keep trying until the server answers.
  void Subscribe(std::string_view access_code = {});
  void SwitchOn();

  // It detaches if it can.
  void SwitchOff();

  bool is_on() const { return on_; }
  bool is_registered() const { return registered_; }
  bool was_refused() const { return refused_; }  // its last subscription or location registration
  Ppid ppid() const { return options_.ppid; }

  // What is changed here is reported with the next registration.
  HandsetOptions& options() { return options_; }

  Phone& phone() { return *phone_; }
  Messaging& messaging() { return *messaging_; }
  FirmwareUpdate& firmware() { return *firmware_; }

  // A T is made of the handset and `arguments`. The feature added last is offered everything first.
  template <typename T, typename... Arguments>
  T& Add(Arguments&&... arguments) {
    auto feature = std::make_unique<T>(*this, std::forward<Arguments>(arguments)...);
    T& added = *feature;
    features_.insert(features_.begin(), std::move(feature));
    return added;
  }

  // For the features. It connects if need be; false when it is off or no base station takes it.
  bool SendMessage(uint8_t code, ByteView payload = {});

 private:
  struct Message {
    uint8_t code;
    Bytes payload;
  };

  void OnPage(ByteView data) override;
  void OnLongBroadcast(ByteView data) override;
  void OnData(ByteView unit) override;
  void OnDisconnected() override;
  void Hear(ByteView codes) override;
  void Speak(MutableBytes codes) override;

  bool OpenConnection();
  void OnMessage(uint8_t code, ByteView payload);
  void OnLinkRelease(ByteView payload);
  void LoseLink();

  void Locate();
  void StartProcedure(uint8_t code);
  void SendProcedure();
  void OnProcedureAnswer(Ppid ppid);

  HandsetOptions options_;
  bool on_ = true;
  bool registered_ = false;
  bool refused_ = false;

  std::optional<uint8_t> procedure_;  // that awaits its answer
  std::string access_code_;
  Timer retry_timer_;

  air::Reassembler incoming_;
  std::vector<Message> sent_;  // on this connection

  std::vector<std::unique_ptr<Feature>> features_;
  Phone* phone_;
  Messaging* messaging_;
  FirmwareUpdate* firmware_;
};

}  // namespace radio
