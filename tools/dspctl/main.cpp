// dspctl, on the media-resource card: loads the firmware into both voice DSPs, and reads, writes and sets the
// gain of one through its maintenance device. Everything it says goes to standard output.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/platform/attribute.h"
#include "lib/platform/device.h"
#include "lib/platform/fd.h"
#include "proto/device/dsp.h"

namespace {

// Picks a command from the first argument: load copies one firmware image into each DSP through
// attributes under /sys, while the other three are single ioctl calls on the device of one DSP.
// Loading is strictly in sequence, with the first DSP loaded and started before the second is
// touched. Most failures end in this usage text and a failing exit code.
constexpr char kUsage[] =
    "Command:\n"
    "\tdspctl load <path> : default path=/lib/firmware/vxr5400mr-dsp.bin\n"
    "\tdspctl gain <dsp0 or dsp1> <channel> <gain> : gain 100:= 0dB ([-12;+12]dB)\n"
    "\tdspctl mread <dsp0 or dsp1> <address> <len>  :read data from the dsp internal memory(max len 1024)\n"
    "\tdspctl mwrite <dsp0 or dsp1> <address> <data> :write a word to the dsp internal memory\n";

constexpr char kDefaultFirmware[] = "/lib/firmware/vxr5400mr-dsp.bin";

struct DspFiles {
  const char* firmware;
  const char* start;
};

constexpr DspFiles kDsps[] = {
    {"/sys/devices/platform/80000000.voice/80000000.dsp/load",
     "/sys/devices/platform/80000000.voice/80000000.dsp/load_done"},
    {"/sys/devices/platform/80000000.voice/80400000.dsp/load",
     "/sys/devices/platform/80000000.voice/80400000.dsp/load_done"},
};

int Usage() {
  std::fputs(kUsage, stdout);
  return EXIT_FAILURE;
}

// With errno at 0 there is no system error to name, so the text for a missing file is used.
const char* ErrorText() { return std::strerror(errno ? errno : ENOENT); }

// An attribute that is not there cannot be opened for writing.
bool CanOpen(const char* attribute) {
  // Cleared so that ErrorText does not report an error left by some earlier call.
  errno = 0;
  return platform::AttributeExists(attribute);
}

Fd OpenFirmware(const char* path) {
  Fd file;
  if (path) file.reset(open(path, O_RDONLY | O_CLOEXEC));
  if (!file) {
    // Used both when no path was given and when the given one cannot be opened. Since path now
    // names the default, the messages below tell which file was really tried.
    path = kDefaultFirmware;
    file.reset(open(path, O_RDONLY | O_CLOEXEC));
  }
  if (!file) {
    std::printf("Couldn't open file %s: %s\n", path, ErrorText());
    return file;
  }
  std::printf("load from:%s\n", path);
  return file;
}

bool ReadWhole(int file, std::string& image) {
  struct stat status {};
  if (fstat(file, &status) != 0) {
    std::printf("Couldn't stat file %s\n", ErrorText());
    return false;
  }
  // Sizes of 4 GiB and more are refused before any memory is set aside for them.
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) >= 1ULL << 32) return false;
  image.resize(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < image.size()) {
    const ssize_t count = read(file, image.data() + done, image.size() - done);
    // A read may return less than asked, hence the loop; 0 before the end means that the file got
    // shorter, and counts as a failure.
    if (count <= 0) return false;
    done += static_cast<size_t>(count);
  }
  return true;
}

// The image first; the start only once all of it has reached the driver, which resets the DSP at its first
// piece.
bool LoadAndStart(const DspFiles& dsp, const std::string& image) {
  if (!platform::WriteAttribute(dsp.firmware, image)) return false;
  // One byte is written here, the first of the image. It is not reached when the image could not
  // be written.
  return platform::WriteAttribute(dsp.start, image.substr(0, 1));
}

int Load(const char* path) {
  const DspFiles& first = kDsps[0];
  if (!CanOpen(first.firmware)) {
    std::printf("fopen %s fail!\n", first.firmware);
    return Usage();
  }
  if (!CanOpen(first.start)) {
    std::printf("Couldn't open file %s: %s\n", first.start, ErrorText());
    return Usage();
  }
  const Fd file = OpenFirmware(path);
  if (!file) return Usage();
  std::string image;
  if (!ReadWhole(file.get(), image) || !LoadAndStart(first, image)) return Usage();

  const DspFiles& second = kDsps[1];
  // Checked only now, so a failure here leaves the first DSP loaded and running although the
  // command reports failure.
  for (const char* attribute : {second.firmware, second.start}) {
    if (!CanOpen(attribute)) {
      std::printf("Couldn't open file %s: %s\n", attribute, ErrorText());
      return Usage();
    }
  }
  return LoadAndStart(second, image) ? EXIT_SUCCESS : Usage();
}

// Base 0 lets the prefix decide: 0x10 is 16, 010 is 8 and 10 is ten. Text that is no number gives
// 0.
uint16_t Number(const char* text) { return static_cast<uint16_t>(std::strtoul(text, nullptr, 0)); }

void PrintWords(const dspctl_block& block) {
  for (unsigned i = 0; i < block.length; ++i) {
    if (i % 16 == 0) {
      // Sixteen words to a line, each line led by its address: 20 words from 0x100 give lines at
      // 0x0100 and 0x0110.
      std::printf("%s0x%4.4X: %4.4X ", i ? "\n" : "", block.address + i, block.data[i]);
    } else {
      std::printf("%4.4X ", block.data[i]);
    }
  }
  std::putchar('\n');
}

struct Request {
  std::string_view command;
  uint32_t code;
};

constexpr Request kRequests[] = {
    {"gain", DSPCTL_GAIN},
    {"mread", DSPCTL_MREAD},
    {"mwrite", DSPCTL_MWRITE},
};

int Maintain(const Request& request, int argc, char** argv) {
  if (argc < 5) return Usage();
  const std::string_view dsp = argv[2];
  if (dsp != "dsp0" && dsp != "dsp1") return Usage();
  platform::Device device = platform::Device::Open(dsp == "dsp0" ? "/dev/dspctl0" : "/dev/dspctl1", O_RDWR);
  if (!device) return Usage();

  // The two fields serve all three commands: for gain they carry channel and gain, for mwrite
  // address and data.
  dspctl_block block{.address = Number(argv[3]), .length = Number(argv[4])};
  // Only mread has a real length here, and it must not exceed the words that the block can hold.
  if (request.code == DSPCTL_MREAD && block.length > DSPCTL_WORDS) return Usage();
  if (device.IoctlWith(request.code, block) < 0) {
    std::printf("dspctl %s: %s\n", argv[1], std::strerror(errno));
    return EXIT_FAILURE;
  }
  if (request.code == DSPCTL_MREAD) PrintWords(block);
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "load") return Load(argc > 2 ? argv[2] : nullptr);
  for (const Request& request : kRequests) {
    if (command == request.command) return Maintain(request, argc, argv);
  }
  return Usage();
}
