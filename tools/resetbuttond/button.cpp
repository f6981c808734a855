#include "tools/resetbuttond/button.h"

#include <cstdio>

#include "lib/platform/attribute.h"
#include "lib/qsf/spawn.h"

namespace resetbutton {
namespace {

using namespace std::chrono_literals;

constexpr ArmedTime kHoldTime = 5000ms;

// The status LED's blink commands: the hold has begun, and the settings would now be restored.
constexpr char kLedPath[] = "/proc/morse";
constexpr char kLedHolding[] = "BSr\n";
constexpr char kLedDefaults[] = "BSb\n";

// The outside script that shows the IP address while nobody holds the button.
constexpr char kStopDisplay[] = "kill `cat /var/run/display_ip_addr.pid`";
constexpr char kStartDisplay[] = "/usr/sbin/display_ip_addr.sh &";

// What a hold of 5 to 10 seconds restores, in this order.
constexpr const char* kDefaultCommands[] = {
    "config unset system_event.sio_passwd",
    "rm /bp_data/.htpasswd",
    "config unset network.telnet-port",
    "config unset network.http-port",
    "config set system_event.subscription_allowed 2",
    "config set upnp.enable true",
    "config unset network.vlan",
    "config unset sip.localport",
    "config unset sip.media.port",
    "config unset RS232.shelf1.card0.port1.conf",
    "config unset RS232.shelf1.card0.port1.flow",
    "config unset RS232.shelf1.card0.port1.modeminit",
    "config unset RS232.shelf1.card0.port1.msgprotocol",
    "sleep 5",
};

// The commands are fixed texts that need a shell for their quotes and background.
void RunShell(const char* command) { SpawnCmd("/bin/sh", {"-c", command}, Wait::kYes); }

void Say(const char* line) {
  std::puts(line);
  std::fflush(stdout);
}

void StopDisplay() {
  RunShell(kStopDisplay);
  platform::WriteAttribute(kLedPath, kLedHolding);
}

void Reboot() {
  Say("Reboot started by button");
  RunShell("reboot");
}

void ShowDefaultsPending() { platform::WriteAttribute(kLedPath, kLedDefaults); }

void RestoreDefaults() {
  Say("Default copy started by button");
  for (const char* command : kDefaultCommands) RunShell(command);
  RunShell("reboot");
}

void RestartDisplay() { RunShell(kStartDisplay); }

struct Transition {
  ButtonState state;
  ButtonEvent event;
  void (*action)();
  ButtonState next;
  ArmedTime armed;
};

// Any other event leaves the state and the armed time as they are.
// clang-format off
constexpr Transition kTransitions[] = {
    {ButtonState::kIdle,        ButtonEvent::kPressed,  StopDisplay,         ButtonState::kWaitReset,   kHoldTime},
    {ButtonState::kWaitReset,   ButtonEvent::kReleased, Reboot,              ButtonState::kFinished,    {}},
    {ButtonState::kWaitReset,   ButtonEvent::kTimeout,  ShowDefaultsPending, ButtonState::kWaitDefault, kHoldTime},
    {ButtonState::kWaitDefault, ButtonEvent::kReleased, RestoreDefaults,     ButtonState::kFinished,    {}},
    {ButtonState::kWaitDefault, ButtonEvent::kTimeout,  RestartDisplay,      ButtonState::kIdle,        kHoldTime},
};
// clang-format on

const char* Name(ButtonEvent event) {
  switch (event) {
    case ButtonEvent::kPressed: return "Pressed";
    case ButtonEvent::kReleased: return "Released";
    case ButtonEvent::kTimeout: return "Timeout";
  }
  return "?";
}

const char* Name(ButtonState state) {
  switch (state) {
    case ButtonState::kIdle: return "Idle";
    case ButtonState::kWaitReset: return "WaitReset";
    case ButtonState::kWaitDefault: return "WaitDefault";
    case ButtonState::kFinished: return "Finished";
  }
  return "?";
}

}  // namespace

void HandleButtonEvent(Button& button, ButtonEvent event) {
  std::printf("Button Event:%s, State:%s\n", Name(event), Name(button.state));
  std::fflush(stdout);
  for (const Transition& row : kTransitions) {
    if (row.state != button.state || row.event != event) continue;
    // The hold is timed from the event, so the actions' own time counts toward it.
    button.state = row.next;
    button.armed = row.armed;
    Rearm(button);
    row.action();
    return;
  }
  Rearm(button);
}

void Rearm(Button& button) {
  if (button.armed) {
    StartTimer(button.timeout, *button.armed);
  } else {
    SuspendTimer(button.timeout);
  }
}

}  // namespace resetbutton
