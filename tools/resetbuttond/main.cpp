// resetbuttond [-f FILE]: watches the front-panel button and reboots or restores the defaults when it is
// pressed or held.
#include <fcntl.h>
#include <getopt.h>
#include <linux/input.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/platform/device.h"
#include "lib/qsf/io.h"
#include "lib/qsf/process.h"
#include "tools/resetbuttond/button.h"

namespace {

using resetbutton::Button;
using resetbutton::ButtonEvent;

constexpr char kButtonDevice[] = "/dev/input/event0";
constexpr uint16_t kSynchronisation = EV_SYN;
constexpr uint16_t kKey = EV_KEY;
constexpr int32_t kKeyPressed = 1;  // 0 is released, 2 an autorepeat, which counts as released

constexpr char kHelp[] =
    "Usage: resetbuttond [OPTIONS]\n"
    "Options:\n"
    "  -h, --help            Show this help\n"
    "  -f, --pidfile <FILE>  Print PID to FILE.\n";

struct Watcher {
  platform::Device device;
  IoHandler io;
  Button button;
};

Watcher watcher;

void OnReadable(uint32_t /*events*/) {
  input_event record{};
  if (watcher.device.Read({reinterpret_cast<uint8_t*>(&record), sizeof record}) != sizeof record) {
    std::fputs("Unexpected data\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  if (record.type == kSynchronisation) {
    resetbutton::Rearm(watcher.button);
  } else if (record.type != kKey) {
    std::fputs("Unexpected event", stderr);
    resetbutton::Rearm(watcher.button);
  } else {
    resetbutton::HandleButtonEvent(
        watcher.button, record.value == kKeyPressed ? ButtonEvent::kPressed : ButtonEvent::kReleased);
  }
}

bool WritePidFile(const char* path) {
  FILE* file = std::fopen(path, "w");
  if (!file) return false;
  std::fprintf(file, "%d", static_cast<int>(getpid()));
  return std::fclose(file) == 0;
}

// -1 to go on, else the exit status.
int ParseOptions(int argc, char** argv) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"pidfile", required_argument, nullptr, 'f'},
      {nullptr, 0, nullptr, 0},
  };
  for (int option = 0; (option = getopt_long(argc, argv, "hf:", kOptions, nullptr)) != -1;) {
    if (option == 'h') {
      std::fputs(kHelp, stdout);
      return EXIT_SUCCESS;
    }
    if (option == 'f' && !WritePidFile(optarg)) {
      std::perror("Unable to create pidfile");
      return EXIT_FAILURE;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = ParseOptions(argc, argv); status >= 0) return status;
  QSFInit("resetbuttond");

  watcher.device = platform::Device::Open(kButtonDevice, O_RDONLY);
  if (!watcher.device) {
    std::perror("Unable to open button device, /dev/input/event0");
    return EXIT_FAILURE;
  }
  watcher.io = RegisterIOHandler(watcher.device.descriptor(), EPOLLIN, OnReadable, "button");
  if (!watcher.io) {
    std::fputs("Unable button fd to epoll\n", stderr);
    return EXIT_FAILURE;
  }
  watcher.button.timeout =
      NewTimeout([] { resetbutton::HandleButtonEvent(watcher.button, ButtonEvent::kTimeout); });
  return QSFMain();
}
