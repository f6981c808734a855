// The programs that make up a running system, and the machines of the sandbox's LAN that they run on.
#pragma once

#include <functional>
#include <vector>

#include "host/launcher/program.h"
#include "host/launcher/run/boot.h"

namespace launcher {

struct Place {
  const char* name;  // empty: the server's own machine
  const char* address;
};

inline constexpr Place kServerMachine{"", ""};
inline constexpr Place kMediaCard{"media-card", "192.168.0.50"};
inline constexpr Place kRadio{"radio", "192.168.0.20"};  // the IP base stations and their handsets

// What the system's own SIP server is reached by, when it has one.
inline constexpr char kSipServerAddress[] = "192.168.0.1";
inline constexpr uint16_t kSipServerPort = 5080;
inline constexpr char kPhoneNumber[] = "300";  // the SIP phone's

// Who is who: the users that the system adds, each with a handset.
struct User {
  const char* number;
  const char* name;
  const char* ipei;  // as the web commands write it: "~20" is a space
};
inline constexpr User kUsers[] = {
    {"101", "Anna", "00077~200000101"},
    {"102", "Bert", "00077~200000102"},
    {"103", "Cleo", "00077~200000103"},
};
inline constexpr char kAccessCode[] = "1234";
inline constexpr char kWiredUser[] = "103";  // whose handset is at the wired base station

struct Service {
  const char* name;  // as the user is told
  Command command;
  std::function<bool(const Program& started)> is_ready;  // the next service starts only then
  bool tells_user = false;  // what it prints at its start is for the user, such as a first password
  Place place = kServerMachine;
  bool of_the_world = false;  // a peer around the system, not a program of the board or the media card
};

// The daemons that the board has before the server, in the order of their start.
std::vector<Service> BoardServices();
Service MediaCard();
Service Server();
std::vector<Service> WebServices();
// The system's own SIP side: a SIP server, and a phone that answers by itself.
std::vector<Service> SipSide();
Service Radio();

// The settings that the mode of the run asks for, as "key value".
std::vector<std::pair<std::string, std::string>> Settings(const BootOptions& options);

}  // namespace launcher
