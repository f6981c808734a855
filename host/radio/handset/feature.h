// Something that a handset can do beside registering: see Handset::Add. It talks to the server with
// Handset::SendMessage, whose codes and payloads are the subevents and payloads of proto/signal/iwu.h.
#pragma once

#include "proto/link/air.h"

namespace radio {

// A callback that returns true has taken the matter: the features added before it are not asked.
class Feature {
 public:
  Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;
  virtual ~Feature() = default;

  virtual bool OnMessage(uint8_t /*code*/, ByteView /*payload*/) { return false; }

  // Every broadcast, whoever it is for.
  virtual void OnBroadcast(const air::ReceivedBroadcast& /*broadcast*/) {}

  // Whatever was open has ended with the link.
  virtual void OnLinkLost() {}

  // The voice path, as in Portable.
  virtual bool Hear(ByteView /*codes*/) { return false; }
  virtual bool Speak(MutableBytes /*codes*/) { return false; }
};

}  // namespace radio
