// The outside half: tells bubblewrap which namespaces to make and what of the host may be seen.
#include <sched.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "host/launcher/files.h"
#include "host/launcher/sandbox/sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr char kHostName[] = "ipdect";

// What the host's programs need of its /etc.
constexpr const char* kHostSettings[] = {"/etc/alternatives", "/etc/ld.so.cache", "/etc/protocols",
                                         "/etc/services", "/etc/ssl/openssl.cnf"};

// Where the host's folders are. From inside a sandbox they are where that one has put them.
struct Host {
  bool is_sandbox = FileExists(kSharedFolder);
  std::string build = OwnBuildFolder();
  std::string source = is_sandbox ? kSourceFolder : ReadFile(build + "/source_folder");
  std::string usr = is_sandbox ? kHostUsrFolder : "/usr";
  std::string ca_bundle = is_sandbox ? kHostCaBundle : "/etc/ssl/certs/ca-certificates.crt";
};

void Add(Command& command, const Command& words) {
  command.insert(command.end(), words.begin(), words.end());
}

void RequireUserNamespaces() {
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
  int status = 0;
  if (waitpid(child, &status, 0) != child || status != 0) {
    throw std::runtime_error{
        "this machine does not let us make a user namespace, and nothing is run without one.\n"
        "See the sysctls user.max_user_namespaces and kernel.unprivileged_userns_clone, or the container's "
        "seccomp profile."};
  }
}

void AddNamespaces(Command& bwrap, const Host& host, const SandboxOptions& options) {
  if (!host.is_sandbox) Add(bwrap, {"--unshare-user", "--uid", "0", "--gid", "0"});
  if (!options.host_network) Add(bwrap, {"--unshare-net"});
  Add(bwrap, {"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--as-pid-1", "--die-with-parent"});
  Add(bwrap, {"--cap-add", "ALL"});  // they count only within the sandbox's own namespaces
  Add(bwrap, {"--hostname", options.machine.empty() ? kHostName : options.machine});
}

// Just enough to start a program; LayFileTree does the rest.
void AddHostFiles(Command& bwrap, const Host& host) {
  Add(bwrap, {"--proc", "/proc", "--dev", "/dev", "--chdir", "/"});
  Add(bwrap, {"--ro-bind", host.source, kSourceFolder, "--ro-bind", host.build, kBuildFolder});
  Add(bwrap, {"--ro-bind", host.usr, kHostUsrFolder, "--ro-bind", host.usr + "/lib", "/usr/lib"});
  Add(bwrap, {"--ro-bind-try", host.ca_bundle, kHostCaBundle});
  for (const char* path : kHostSettings) Add(bwrap, {"--ro-bind-try", path, path});

  // /lib is a folder of links, which leaves room for the board's own /lib/firmware.
  Add(bwrap, {"--symlink", std::string{kHostUsrFolder} + "/lib64", "/lib64"});
  for (const auto& entry : fs::directory_iterator{"/usr/lib"}) {
    const fs::path name = entry.path().filename();
    if (name != "firmware") Add(bwrap, {"--symlink", entry.path(), "/lib" / name});
  }
}

void AddSharedFiles(Command& bwrap, const SandboxOptions& options) {
  if (!options.machine.empty()) Add(bwrap, {"--bind", kSharedFolder, kSharedFolder});
  if (options.host_network) Add(bwrap, {"--ro-bind-try", "/etc/resolv.conf", "/etc/resolv.conf"});
  if (!options.outside_folder.empty()) {
    fs::create_directories(options.outside_folder + "/logs");
    Add(bwrap, {"--bind", options.outside_folder, kOutsideFolder});
    Add(bwrap, {"--bind", options.outside_folder + "/logs", kOutputFolder});
  }
  if (options.state_folder.empty()) return;
  for (const char* folder : kFlashFolders) {
    fs::create_directories(options.state_folder + folder);
    Add(bwrap, {"--bind", options.state_folder + folder, folder});
  }
}

// Proxies, locales and the like stay outside.
void AddEnvironment(Command& bwrap) {
  Add(bwrap, {"--clearenv", "--setenv", "PATH", "/usr/sbin:/usr/bin", "--setenv", "HOME", "/root"});
  if (const char* terminal = getenv("TERM")) Add(bwrap, {"--setenv", "TERM", terminal});

  // The undefined-behaviour sanitizer prints to standard error whatever it is told. By aborting it has the
  // address sanitizer leave a report too.
  const std::string report = std::string{"log_path="} + kReportFolder + "/report:log_exe_name=1";
  Add(bwrap, {"--setenv", "ASAN_OPTIONS", report + ":handle_abort=1"});
  Add(bwrap, {"--setenv", "UBSAN_OPTIONS", report + ":abort_on_error=1"});
  Add(bwrap, {"--setenv", "TSAN_OPTIONS", report});
}

// A program of the build or the source tree has another path inside.
std::string PathInside(const std::string& program, const Host& host) {
  if (program.find('/') == std::string::npos || !FileExists(program)) return program;
  const std::string path = fs::canonical(program);
  if (path.starts_with(host.build + '/')) return kBuildFolder + path.substr(host.build.size());
  if (path.starts_with(host.source + '/')) return kSourceFolder + path.substr(host.source.size());
  return program;
}

}  // namespace

void EnterSandbox(const SandboxOptions& options, const Command& arguments) {
  const Host host;
  if (!host.is_sandbox) RequireUserNamespaces();

  Command bwrap{"bwrap"};
  AddNamespaces(bwrap, host, options);
  AddHostFiles(bwrap, host);
  AddSharedFiles(bwrap, options);
  AddEnvironment(bwrap);
  Add(bwrap, {std::string{kBuildFolder} + "/bin/sandbox", "--inside"});
  Add(bwrap, arguments);
  Add(bwrap, {PathInside(options.command[0], host)});
  Add(bwrap, {options.command.begin() + 1, options.command.end()});

  signal(SIGINT, SIG_IGN);  // Ctrl-C is for the command, which may want to end in good order
  Execute(bwrap);
}

}  // namespace launcher
