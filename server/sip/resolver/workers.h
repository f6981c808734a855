// A few threads that run blocking jobs in the order of their arrival.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace resolver {

class Workers {
 public:
  // Ends the program when a thread cannot be made.
  void Start(int count);

  // Waits for the running jobs and drops the others.
  void Stop();

  // False when too many are waiting, or the threads are not running.
  bool Add(std::function<void()> job);

 private:
  void ResolverThread();

  std::vector<pthread_t> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

}  // namespace resolver
