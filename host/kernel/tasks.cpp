// The scheduler, and what tasks sleep on.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "host/kernel/fiber.h"
#include "host/kernel/internal.h"
#include "host/kernel/kernel.h"

struct task_struct {
  explicit task_struct(std::function<void()> body) : fiber(std::move(body)) {}

  kernel::Fiber fiber;
  int references = 1;  // the scheduler's
  bool asleep = false;
  bool signalled = false;
  bool should_stop = false;
  int exit_code = 0;
  wait_queue_head_t ended{&ended, 0};
  std::span<char> user_memory;
  std::vector<const void*> locks;  // held
};

namespace kernel {
namespace {

// A machine that does not come to rest in so many rounds has an interrupt that nobody acknowledges.
constexpr int kMaxRounds = 1'000'000;
constexpr std::chrono::hours kLongestTask{1};

task_struct* running = nullptr;
std::deque<task_struct*> ready;
std::multimap<wait_queue_head_t*, task_struct*> sleepers;
int atomic_depth = 0;
bool in_handler = false;
std::vector<const void*> handler_locks;

std::vector<const void*>& Held() { return in_handler || !running ? handler_locks : running->locks; }

void Take(const void* lock) { Held().push_back(lock); }

void Give(const void* lock) {
  auto& held = Held();
  if (const auto found = std::ranges::find(held, lock); found != held.end()) held.erase(found);
}

struct Alarm {
  timer_list timer;
  task_struct* task;
};

void Ring(timer_list* timer) { Resume(container_of(timer, Alarm, timer)->task); }

int Acquire(semaphore* semaphore, bool interruptible) {
  might_sleep();
  while (semaphore->count == 0) {
    if (interruptible && running->signalled) return -EINTR;
    sleep_on_queue(&semaphore->sleepers, MAX_SCHEDULE_TIMEOUT);
  }
  --semaphore->count;
  Take(semaphore);
  return 0;
}

}  // namespace

void CheckQueue(const wait_queue_head_t* queue) {
  if (queue->self != queue) panic("a wait queue that was never set up, or has been zeroed, is used");
}

bool RunReadyTasks() {
  const size_t turns = ready.size();
  for (size_t i = 0; i < turns; ++i) {
    task_struct* task = ready.front();
    ready.pop_front();
    running = task;
    task->fiber.Resume();
    DeliverPostedWrites();
    running = nullptr;
    if (!task->fiber.finished()) continue;
    StoresOutliveTask(task);
    wake_up(&task->ended);
    put_task_struct(task);
  }
  return turns > 0;
}

void RunAtomically(const std::function<void()>& handler) {
  const int depth = atomic_depth;
  const bool nested = std::exchange(in_handler, true);
  local_irq_disable();
  handler();
  DeliverPostedWrites();
  local_irq_enable();
  in_handler = nested;
  if (atomic_depth != depth || (!nested && !handler_locks.empty())) panic("a handler kept a lock");
}

bool LockedOrMasked() { return atomic_depth > (in_handler ? 1 : 0); }

const void* Context() { return in_handler || !running ? nullptr : running; }
std::span<const void* const> LocksHeld() { return Held(); }

void Run() {
  if (running) panic("the scheduler was called from a task");
  for (int round = 0; round < kMaxRounds; ++round) {
    const bool interrupted = ServeInterrupts();
    if (!RunReadyTasks() && !interrupted) return;
  }
  panic("the machine does not come to rest");
}

task_struct* Spawn(std::function<void()> body) {
  return ready.emplace_back(new task_struct{std::move(body)});
}

void RunTask(const std::function<void()>& body) {
  task_struct* task = get_task_struct(Spawn(body));
  Run();
  for (std::chrono::milliseconds slept{0}; !task->fiber.finished(); slept += kTick) {
    if (slept > kLongestTask) panic("a task sleeps for ever");
    Advance(kTick);
  }
  put_task_struct(task);
}

void Suspend() {
  might_sleep();
  kernel_release();  // as the scheduler's barrier does
  running->asleep = true;
  running->fiber.Yield();
}

void Resume(task_struct* task) {
  if (std::exchange(task->asleep, false)) ready.push_back(task);
}

void SetSignalPending(task_struct* task, bool pending) {
  task->signalled = pending;
  if (pending) Resume(task);
}

UserMemory::UserMemory(std::span<char> buffer) { running->user_memory = buffer; }
UserMemory::~UserMemory() { running->user_memory = {}; }

bool UserMemory::Holds(const void* address, size_t size) {
  const std::span<char> memory = running->user_memory;
  const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(memory.data());
  return offset <= memory.size() && size <= memory.size() - offset;
}

}  // namespace kernel

using kernel::running;

task_struct* get_current() { return running; }
bool kthread_should_stop() { return running->should_stop; }
bool signal_pending(const task_struct* task) { return task->signalled; }

task_struct* start_kthread(int (*body)(void*), void* data) {
  return kernel::Spawn([body, data] { running->exit_code = running->should_stop ? -EINTR : body(data); });
}

int kthread_stop(task_struct* task) {
  get_task_struct(task)->should_stop = true;
  kernel::Resume(task);
  while (!task->fiber.finished()) sleep_on_queue(&task->ended, MAX_SCHEDULE_TIMEOUT);
  const int exit_code = task->exit_code;
  put_task_struct(task);
  return exit_code;
}

task_struct* get_task_struct(task_struct* task) {
  ++task->references;
  return task;
}

void put_task_struct(task_struct* task) {
  if (--task->references == 0) delete task;
}

void might_sleep() {
  if (!running || kernel::atomic_depth > 0) panic("a call that may sleep was made in atomic context");
}

void init_waitqueue_head(wait_queue_head_t* queue) {
  if (kernel::sleepers.contains(queue)) panic("a wait queue was set up anew under its sleepers");
  *queue = {.self = queue};
}

long sleep_on_queue(wait_queue_head_t* queue, long timeout) {
  kernel::CheckQueue(queue);
  const bool limited = timeout != MAX_SCHEDULE_TIMEOUT;
  kernel::Alarm alarm{.timer = {.function = kernel::Ring}, .task = running};
  if (limited) mod_timer(&alarm.timer, jiffies + timeout);
  const auto entry = kernel::sleepers.emplace(queue, running);
  kernel::Suspend();
  kernel::CheckQueue(queue);  // the sleeper unlinks itself
  kernel::sleepers.erase(entry);
  if (!limited) return timeout;
  return del_timer(&alarm.timer) ? std::max(static_cast<long>(alarm.timer.expires - jiffies), 0L) : 0;
}

void wake_up(wait_queue_head_t* queue) {
  kernel::CheckQueue(queue);
  ++queue->wakeups;  // lets the sanitizer see a queue that has been freed
  const auto [first, last] = kernel::sleepers.equal_range(queue);
  for (auto entry = first; entry != last; ++entry) kernel::Resume(entry->second);
  kernel::WakePollers(queue);
}

void local_irq_disable() { ++kernel::atomic_depth; }
void local_irq_enable() { --kernel::atomic_depth; }

void spin_lock(spinlock_t* lock) {
  if (std::exchange(lock->held, true)) panic("deadlock: a spinlock was taken twice");
  local_irq_disable();
  kernel::Take(lock);
}

void spin_unlock(spinlock_t* lock) {
  if (!std::exchange(lock->held, false)) panic("a spinlock was released that was not held");
  kernel_release();
  kernel::Give(lock);
  local_irq_enable();
}

void down(semaphore* semaphore) { kernel::Acquire(semaphore, false); }
int down_interruptible(semaphore* semaphore) { return kernel::Acquire(semaphore, true); }

void up(semaphore* semaphore) {
  kernel_release();
  kernel::Give(semaphore);
  ++semaphore->count;
  wake_up(&semaphore->sleepers);
}
