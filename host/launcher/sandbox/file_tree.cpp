// Lays out the board's file tree in the sandbox's empty root. The first to claim a path keeps it: the files
// of host/launcher/rootfs, those of rootfs in the build tree, the build's programs, the host's /usr.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>

#include "host/launcher/files.h"
#include "host/launcher/sandbox/sandbox.h"
#include "host/platform/clock_control.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The folders that start out empty, which git cannot hold.
constexpr const char* kEmptyFolders[] = {
    "/bp_data/config",
    "/bp_data/db",
    "/data/db",
    "/data/lib/qgap/moh",
    "/data/lib/qmedia/moh",
    "/data/log",
    "/data/replace",
    "/data1/autoupdate",
    "/data1/cores",
    "/etc/ssl/certs",
    "/lib/firmware",
    "/root",
    "/tmp/boa/upload",
    "/usr/bin",
    "/var/log",
    "/var/tmp",
    "/var/www/boa/html/download",
    kOutputFolder,
    kReportFolder,
    platform::kClockFolder,
};

// The one folder of the host's /usr that is there already.
const std::string kMountedLibraries = std::string{kHostUsrFolder} + "/lib";

// A flash file system that has been used is left as it is: what the system removed stays removed.
std::set<fs::path> UsedFlashFolders() {
  std::set<fs::path> used;
  for (const char* folder : kFlashFolders) {
    if (!ListFolder(folder).empty()) used.insert(folder);
  }
  return used;
}

void CopyTree(const fs::path& from, const fs::path& to, const std::set<fs::path>& skipped) {
  if (!fs::exists(from)) return;
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator{from}) {
    const fs::path target = to / entry.path().filename();
    if (skipped.contains(target)) continue;
    if (fs::is_directory(entry.symlink_status())) {
      CopyTree(entry, target, skipped);
    } else if (!fs::exists(fs::symlink_status(target))) {
      fs::copy(entry, target, fs::copy_options::copy_symlinks);
    }
  }
}

// Gives `to` a link to each entry of `from` that it lacks. There are thousands, hence the bare system calls.
void LinkEntries(const std::string& from, const std::string& to) {
  const std::unique_ptr<DIR, int (*)(DIR*)> source{opendir(from.c_str()), closedir};
  const Fd folder{open(to.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (!source || !folder) return;
  while (const dirent* entry = readdir(source.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string original = from + '/' + name;
    if (symlinkat(original.c_str(), folder.get(), name.c_str()) == 0) continue;
    Check(errno == EEXIST, to + '/' + name);
    if (original != kMountedLibraries) LinkEntries(original, to + '/' + name);
  }
}

void MountOnItself(const char* path) {
  Check(mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0, path);
}

}  // namespace

// Started by root, the sandbox's root owns the kernel's files in /proc, whatever namespaces it is in.
void ProtectKernelSettings(const SandboxOptions& options) {
  constexpr unsigned long kReadOnly = MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC;
  if (!options.host_network) MountOnItself("/proc/sys/net");  // these are its own, and stay writable
  for (const char* path : {"/proc/sys", "/proc/sysrq-trigger", "/proc/irq", "/proc/bus"}) {
    if (!FileExists(path)) continue;
    MountOnItself(path);
    Check(mount(nullptr, path, nullptr, kReadOnly, nullptr) == 0, path);
  }
}

void LayFileTree() {
  const std::set<fs::path> used = UsedFlashFolders();
  CopyTree(fs::path{kSourceFolder} / "host/launcher/rootfs", "/", used);
  CopyTree(fs::path{kBuildFolder} / "rootfs", "/", used);
  for (const char* folder : kEmptyFolders) fs::create_directories(folder);
  WriteFile("/usr/share/ca-bundle.crt", ReadFile(kHostCaBundle));

  LinkEntries(std::string{kBuildFolder} + "/bin", "/usr/bin");
  LinkEntries(kHostUsrFolder, "/usr");
}

}  // namespace launcher
