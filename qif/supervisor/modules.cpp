#include "qif/supervisor/modules.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <map>

#include "lib/qsf/spawn.h"
#include "lib/qsf/system.h"
#include "qif/common/client.h"
#include "qif/supervisor/reports.h"

namespace supervisor {
namespace {

constexpr auto kReapingInterval = 100ms;
constexpr auto kSupervisionInterval = 10s;

struct ModuleInfo {
  const char* name;
  int nice;
  bool one_for_each_card;
};

// In the order of Module.
// clang-format off
constexpr ModuleInfo kModules[] = {
    {"qif_sio",      -7, false},
    {"qif_analog",    0, true},
    {"qif_bif",      -9, false},
    {"qif_link",     -8, false},
    {"qif_scm",       0, false},
    {"qif_link_II",  -8, false},
    {"qif_file_gen", 19, false},
    {"qif_tap",      -7, false},
    {"qif_tsi",       0, false},
    {"qif_mr",        0, true},
};
// clang-format on

const ModuleInfo& InfoOf(Module module) { return kModules[static_cast<size_t>(module)]; }

struct InstanceKey {
  Module module;
  uint8_t card_no;  // 0 unless there is one for each card

  // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 misreads a defaulted <=>
  auto operator<=>(const InstanceKey&) const = default;
};

struct Instance {
  pid_t pid = 0;  // 0 once its end has been seen

  // By minor number, because every port of an RFP line card is announced, and may be so more than once.
  std::map<uint8_t, CardRecord> cards;
};

struct Children {
  std::map<InstanceKey, Instance> instances;
  std::vector<pid_t> stopping;
  Timer reaping = NewTimer(QIF_SCM_PROCESS_ID, kReapingTimer);
  Timer supervision = NewTimer(QIF_SCM_PROCESS_ID, kSupervisionTimer);
} children;

InstanceKey KeyOf(Module module, const CardRecord& card) {
  return {module, InfoOf(module).one_for_each_card ? card.slot : uint8_t{0}};
}

// The child's pid, or 0. It ends with this program: left behind by a crash, it would fight the child of the
// next qif_scm for their one link to the server.
pid_t Fork(InstanceKey key) {
  const ModuleInfo& module = InfoOf(key.module);
  const std::string path = std::string{"/usr/bin/"} + module.name;
  const std::string card_no = std::to_string(key.card_no);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    LogMessage(kLogCritical, "QIF_SCM (fork() failed)");
    return 0;
  }
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(-1);
    execl(path.c_str(), module.name, "--ip", QifServerAddress().c_str(), "--cardno", card_no.c_str(),
          nullptr);
    _exit(-1);
  }
  if (setpriority(PRIO_PROCESS, pid, module.nice) != 0)
    LogMessage(kLogWarning, "Failed to adjust %s priority", module.name);
  return pid;
}

// Null when it had to be started and could not be.
Instance* EnsureStarted(InstanceKey key) {
  if (const auto found = children.instances.find(key); found != children.instances.end())
    return &found->second;
  const pid_t pid = Fork(key);
  return pid > 0 ? &(children.instances[key] = {.pid = pid}) : nullptr;
}

void Stop(pid_t pid) {
  if (pid < 1) return;
  kill(pid, SIGUSR1);
  children.stopping.push_back(pid);
  StartTimer(children.reaping, kReapingInterval);
}

bool Reap(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }

void Restart(InstanceKey key, Instance& instance) {
  instance.pid = Fork(key);
  if (instance.pid == 0) return;
  if (!instance.cards.empty()) ReportCardAdded(instance.cards.begin()->second);
  const char* const name = InfoOf(key.module).name;
  WriteRestartReasonToFile(name, RestartKind::kRestarted);
  LogMessage(kLogError, "%s has been restarted", name);
}

void KillAll(const ModuleInfo& module) { SpawnCmd("killall", {"-q", module.name}, Wait::kYes); }

}  // namespace

void StartModule(Module module) { EnsureStarted({module, 0}); }

void AddCard(Module module, const CardRecord& card) {
  Instance* const instance = EnsureStarted(KeyOf(module, card));
  if (!instance) return;
  instance->cards[card.minor] = card;
  ReportCardAdded(card);
}

void RemoveCard(Module module, const CardRecord& card) {
  if (const auto found = children.instances.find(KeyOf(module, card)); found != children.instances.end()) {
    Instance& instance = found->second;
    instance.cards.erase(card.minor);
    if (instance.cards.empty()) {
      Stop(instance.pid);
      children.instances.erase(found);
    }
  }
  ReportCardRemoved(card);
}

void StartSupervision() { StartTimer(children.supervision, kSupervisionInterval); }

// A child is started again at the second probe after its death.
void OnSupervisionTimer() {
  for (auto& [key, instance] : children.instances) {
    if (instance.pid == 0) {
      Restart(key, instance);
    } else if (Reap(instance.pid)) {
      instance.pid = 0;
    }
  }
  StartSupervision();
}

void OnReapingTimer() {
  std::erase_if(children.stopping, Reap);
  if (!children.stopping.empty()) StartTimer(children.reaping, kReapingInterval);
}

void KillAllModules() {
  const ModuleInfo& own = InfoOf(Module::kScm);
  for (const ModuleInfo& module : kModules) {
    if (&module != &own) KillAll(module);
  }
  KillAll(own);
}

}  // namespace supervisor
