// The base stations and handsets of the handsets program, and the commands that work them.
#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/radio/handset/handset.h"
#include "host/radio/ip_base_station.h"
#include "host/radio/wired_base_station.h"
#include "lib/qsf/timer.h"

namespace radio {

inline constexpr unsigned kMostBases = 16;

struct HandsetsOptions {
  struct Owner {
    std::string number;  // the user's, by which commands name the handset
    Ipei ipei;
    std::string access_code;
  };
  unsigned bases = 1;
  SockAddr server = SockAddr::FromIpv4(0x7F000001, rfp_link::kPort);
  std::vector<Owner> handsets;
  // The users whose handsets are at the wired base station at port 1 of the RFP line card in slot 0, rather
  // than at an IP base station.
  std::vector<std::string> wired;
};

class Handsets {
 public:
  explicit Handsets(const HandsetsOptions& options);
  Handsets(const Handsets&) = delete;

  // One line of input. False for "quit".
  bool Obey(std::string_view line);

 private:
  struct Owned {
    Owned(std::string owner, HandsetOptions options)
        : number(std::move(owner)), handset(std::move(options)) {}

    std::string number;
    Handset handset;
    Phone::State state = Phone::State::kIdle;
    bool registered = false;
    size_t messages = 0;
    std::string display;  // of the call, as last reported
    uint8_t signal = kSignalTonesOff;
    std::optional<int> heard;  // the tone in the ear when the far end left
  };

  Owned* Find(std::string_view number);
  void Report();
  void ReportState(Owned& owned);
  void ShowStatus();

  std::vector<std::unique_ptr<IpBaseStation>> bases_;
  std::unique_ptr<WiredBaseStation> wired_;
  std::list<Owned> handsets_;
  Timer watch_;
};

}  // namespace radio
