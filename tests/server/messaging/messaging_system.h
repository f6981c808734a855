// The messaging service between scripted applications, a scripted SIP process and simulated handsets.
#pragma once

#include <gmock/gmock.h>

#include "lib/wire/bytes.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/msf.h"
#include "proto/signal/app_ss.h"
#include "server/apps/apps.h"
#include "tests/support/dect_system.h"

namespace test {

inline constexpr Octets<8> kPlainMessage{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00};

class MessagingSystem : public DectSystem {
 protected:
  void SetUp() override {
    RegisterServerProcesses({APP_SS_PROCESS_ID});
    sip_ = &Script(PROTOCOL_HANDLER_PROCESS_ID);
    emd_ = &Script(APP_EMD_PROCESS_ID);
    options_ = &Script(SYSTEM_OPTION_PROCESS_ID);
    StartSystem();
    base_ = &AddIpBase();
    anna_ = &AddHandset({.local_no = "101", .line_type = kLineSip}, *base_);
  }

  // As an application behind the EMD service, known there by its port.
  void Request(uint8_t client, EmdSubEvent code, ByteView payload) {
    Signal request = NewEmdSignal(MsfEvent, code, payload);
    SetOrigin(request, {APP_EMD_PROCESS_ID, 1, 0, 0, client, 0});
    emd_->Send(std::move(request), APP_SS_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_SS);
  }

  // Whether the EMD service passes a message with this origin on to the client (kUnset: to all clients). It
  // answers a client by its port when the origin names the service itself, sends to every client what
  // names the radio side or nobody, and drops what names any other process.
  static bool ReachesClient(const EmdOrigin& origin, uint8_t client) {
    if (origin.process == IWU_PROCESS_ID || origin.process == kUnset) return true;
    return origin.process == APP_EMD_PROCESS_ID && (origin.port == client || client == kUnset);
  }

  // The oldest message with the code for the client (kUnset: for all), which is then forgotten.
  std::optional<Bytes> Answer(uint8_t client, EmdSubEvent code) {
    Settle();
    SignalQueue& received = emd_->received();
    for (auto it = received.begin(); it != received.end(); ++it) {
      if (!*it || it->event() != APP_EMD_PRIMITIVE) continue;
      const auto message = ReadEmdSignal(*it);
      if (!message || message->sub_event != code || !ReachesClient(message->origin, client)) continue;
      Bytes payload = wire::ToBytes(message->payload);
      received.erase(it);
      return payload;
    }
    return std::nullopt;
  }

  // Whether any application was sent a message with the code, and with the text in its payload.
  bool Told(EmdSubEvent code, std::string_view text = {}) {
    Settle();
    for (const Signal& signal : emd_->received()) {
      if (!signal || signal.event() != APP_EMD_PRIMITIVE) continue;
      const auto message = ReadEmdSignal(signal);
      if (message && message->sub_event == code && ReachesClient(message->origin, kUnset) &&
          wire::AsText(message->payload).find(text) != std::string_view::npos)
        return true;
    }
    return false;
  }

  // The MSF reason of the release indication for the client, 0xFF when there is none.
  uint8_t ReleaseReason(uint8_t client) {
    const auto payload = Answer(client, MSF_RELEASE_ind);
    return payload && !payload->empty() ? payload->back() : 0xFF;
  }

  static Bytes Setup(const Octets<8>& setup, std::string_view number, std::string_view text,
                     std::string_view call_back = "") {
    return wire::Writer{}.bytes(setup).text(number).text(text).text(call_back).ToBytes();
  }

  std::string LastElement(radio::Handset& handset, MsfElement code) {
    const auto& received = handset.messaging().received();
    for (auto it = received.rbegin(); it != received.rend(); ++it) {
      if (it->code == code) return wire::ToHex(it->data);
    }
    return "none";
  }

  static bool InDialogue(const radio::Handset& handset) {
    return is_phone_in_ss_call(PpidToPmid(handset.ppid()));
  }

  radio::IpBaseStation* base_ = nullptr;
  radio::Handset* anna_ = nullptr;
  Neighbour* sip_ = nullptr;
  Neighbour* emd_ = nullptr;
  Neighbour* options_ = nullptr;
};

}  // namespace test
