// Work queues. Each has one worker, which lives for as long as there is work.
#include <deque>
#include <utility>

#include "host/kernel/internal.h"
#include "host/kernel/kernel.h"

struct workqueue_struct {
  std::deque<work_struct*> waiting;
  work_struct* under_way = nullptr;
  bool has_worker = false;
  wait_queue_head_t progress{&progress, 0};
};

namespace {

workqueue_struct system_queue;

void Work(workqueue_struct* queue) {
  while (!queue->waiting.empty()) {
    work_struct* work = queue->under_way = queue->waiting.front();
    queue->waiting.pop_front();
    work->pending = false;
    work->func(work);
    queue->under_way = nullptr;
    wake_up(&queue->progress);
  }
  queue->has_worker = false;
}

void Enqueue(work_struct* work) {
  workqueue_struct* queue = work->queue;
  queue->waiting.push_back(work);
  if (!std::exchange(queue->has_worker, true)) kernel::Spawn([queue] { Work(queue); });
}

void DelayHasPassed(timer_list* timer) { Enqueue(&container_of(timer, delayed_work, timer)->work); }

bool Withdraw(work_struct* work) {
  if (!std::exchange(work->pending, false)) return false;
  std::erase(work->queue->waiting, work);
  wake_up(&work->queue->progress);
  return true;
}

void WaitUntilNotUnderWay(work_struct* work) {
  might_sleep();
  while (work->queue && work->queue->under_way == work)
    sleep_on_queue(&work->queue->progress, MAX_SCHEDULE_TIMEOUT);
}

}  // namespace

workqueue_struct* const system_wq = &system_queue;

workqueue_struct* create_singlethread_workqueue(const char*) { return new workqueue_struct; }

void flush_workqueue(workqueue_struct* queue) {
  while (queue->has_worker) sleep_on_queue(&queue->progress, 1);
}

void destroy_workqueue(workqueue_struct* queue) {
  flush_workqueue(queue);
  delete queue;
}

bool queue_work(workqueue_struct* queue, work_struct* work) {
  if (std::exchange(work->pending, true)) return false;
  work->queue = queue;
  Enqueue(work);
  return true;
}

bool queue_delayed_work(workqueue_struct* queue, delayed_work* work, unsigned long delay) {
  if (delay == 0) return queue_work(queue, &work->work);
  if (std::exchange(work->work.pending, true)) return false;
  work->work.queue = queue;
  work->timer.function = DelayHasPassed;
  mod_timer(&work->timer, jiffies + delay);
  return true;
}

bool cancel_delayed_work(delayed_work* work) {
  del_timer(&work->timer);
  return Withdraw(&work->work);
}

bool cancel_delayed_work_sync(delayed_work* work) {
  const bool was_pending = cancel_delayed_work(work);
  WaitUntilNotUnderWay(&work->work);
  return cancel_delayed_work(work) || was_pending;
}
