#include "mediares/card/engineering.h"

#include <csignal>

#include "lib/platform/attribute.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"

namespace mediares {
namespace {

constexpr char kArchive[] = "/tmp/mr_eng.tar.gz";
constexpr char kFolder[] = "/tmp/eng";
constexpr char kCommandOutput[] = "/tmp/eng/eng_cmd.txt";

enum Source { kProgram, kFile, kAttribute };

struct Section {
  const char* title;
  Source source;
  const char* path;
  Arguments arguments;
  const char* output = kCommandOutput;
};

// clang-format off
const Section kSections[] = {
    {"swpcs",       kFile,      "/etc/swpcs"},
    {"ifconfig",    kProgram,   "/sbin/ifconfig"},
    {"ps",          kProgram,   "/bin/ps"},
    {"uptime",      kProgram,   "/usr/bin/uptime"},
    {"free",        kProgram,   "/usr/bin/free"},
    {"df",          kProgram,   "/bin/df"},
    {"interrupts",  kFile,      "/proc/interrupts"},
    {"tdm",         kAttribute, "/proc/tdm"},
    {"dsp 0 stats", kAttribute, "/sys/devices/platform/80000000.voice/80000000.dsp/stats"},
    {"dsp 1 stats", kAttribute, "/sys/devices/platform/80000000.voice/80400000.dsp/stats"},
    {"logctl",      kProgram,   "/usr/bin/logctl", {"dumpmessages", "127.0.0.1"}, "/tmp/eng/LogMessages.txt"},
};
// clang-format on

struct Collection {
  size_t next_section = 0;
  ChildProcess child;
  std::function<void()> on_done;
} collection;

void EmptyFolder() {
  for (const std::string& name : ListDirectory(kFolder)) RemoveFile(kFolder + ("/" + name));
}

void Finish(int) {
  EmptyFolder();
  collection.on_done();
}

// False when the section is complete already.
bool StartSection(const Section& section, ChildProcess::ExitCallback on_exit) {
  const std::string title = Format("---------- %s----------\n", section.title);
  if (section.source != kProgram) {
    const auto text =
        section.source == kFile ? ReadFile(section.path) : platform::ReadAttribute(section.path);
    if (text) AppendToFile(section.output, title + *text);
    return false;
  }
  AppendToFile(section.output, title);
  collection.child = ChildProcess::Start(section.path, section.arguments, std::move(on_exit),
                                         {.output_path = section.output, .append_output = true});
  return collection.child.running();
}

void Continue(int) {
  while (collection.next_section < std::size(kSections)) {
    if (StartSection(kSections[collection.next_section++], Continue)) return;
  }
  collection.child = ChildProcess::Start(
      "/bin/nice", {"-n", "19", "tar", "cvzf", kArchive, "/var/log", kFolder, "/tmp/cores"}, Finish);
  if (!collection.child.running()) Finish(-1);
}

}  // namespace

void CollectEngineeringData(std::function<void()> on_done) {
  RemoveEngineeringData();
  MakeDirectories(kFolder);
  EmptyFolder();
  collection.on_done = std::move(on_done);
  Continue(0);
}

void RemoveEngineeringData() {
  collection.child.Kill(SIGTERM);
  collection = {};
  RemoveFile(kArchive);
}

}  // namespace mediares
