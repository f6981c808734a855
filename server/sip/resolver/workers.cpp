/*
 * Runs queued jobs on a fixed set of threads, which sleep on a condition variable until Add brings
 * work or Stop ends them.
 */
#include "server/sip/resolver/workers.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "lib/qsf/log.h"

namespace resolver {
namespace {

constexpr size_t kMaxWaitingJobs = 4096;

}  // namespace

void Workers::Start(int count) {
  running_ = true;
  const auto run = [](void* self) -> void* {
    static_cast<Workers*>(self)->ResolverThread();
    return nullptr;
  };
  for (int i = 0; i < count; ++i) {
    const int error = pthread_create(&threads_.emplace_back(), nullptr, run, this);
    if (error == 0) continue;
    LogMessage(kLogEmergency, "Failed to create threads for resolver: %s", strerror(error));
    exit(EXIT_FAILURE);
  }
}

void Workers::Stop() {
  {
    const std::lock_guard lock{mutex_};
    running_ = false;
    // Waiting jobs are discarded without being run; a job already taken is finished before the
    // join returns.
    jobs_.clear();
  }
  wake_.notify_all();
  for (const pthread_t thread : threads_) {
    if (const int error = pthread_join(thread, nullptr))
      LogMessage(kLogCritical, "Failed to join resolver thread: %s", strerror(error));
  }
  threads_.clear();
}

bool Workers::Add(std::function<void()> job) {
  const std::lock_guard lock{mutex_};
  if (!running_ || jobs_.size() >= kMaxWaitingJobs) return false;
  jobs_.push_back(std::move(job));
  wake_.notify_one();
  return true;
}

void Workers::ResolverThread() {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // Blocked in this thread, so that these process-wide signals are delivered to another one.
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  std::unique_lock lock{mutex_};
  while (true) {
    wake_.wait(lock, [this] { return !running_ || !jobs_.empty(); });
    // Checked before the queue, because the wait also ends at a stop, when there may be no job.
    if (!running_) return;
    const std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // A job may block for long, so it runs unlocked, leaving Add and the other threads free.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace resolver
