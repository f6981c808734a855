// Threads, sleeping, locks, timers and work queues.
#pragma once

#include <limits.h>

#include "host/kernel/api/basics.h"

#define HZ 250
#define MAX_SCHEDULE_TIMEOUT LONG_MAX

KERNEL_API unsigned long jiffies;

static inline unsigned int jiffies_to_msecs(unsigned long ticks) { return ticks * (1000 / HZ); }
static inline unsigned long msecs_to_jiffies(unsigned int ms) { return (ms + 1000ul / HZ - 1) / (1000 / HZ); }

struct task_struct;

KERNEL_API struct task_struct* get_current(void);
KERNEL_API struct task_struct* start_kthread(int (*body)(void* data), void* data);
KERNEL_API bool kthread_should_stop(void);

// As in Linux, a thread that may end by itself can be stopped only by one who holds a reference to it.
KERNEL_API int kthread_stop(struct task_struct* task);
KERNEL_API struct task_struct* get_task_struct(struct task_struct* task);
KERNEL_API void put_task_struct(struct task_struct* task);
KERNEL_API bool signal_pending(const struct task_struct* task);

// Panics where Linux must not sleep: in an interrupt or timer, under a spinlock, with interrupts masked.
KERNEL_API void might_sleep(void);

// As in Linux, the head is linked with its sleepers and its pollers: one that is freed, zeroed or set up anew
// while they are linked is caught, and so is one that was never set up.
typedef struct wait_queue_head {
  struct wait_queue_head* self;
  unsigned int wakeups;
} wait_queue_head_t;

KERNEL_API void init_waitqueue_head(wait_queue_head_t* queue);

// Returns what is left of the timeout.
KERNEL_API long sleep_on_queue(wait_queue_head_t* queue, long timeout);
KERNEL_API void wake_up(wait_queue_head_t* queue);

// Nothing runs beside the holder of a spinlock, so these only keep count and catch misuse. The locks that a
// context holds are known, so that data which two contexts share can be checked for a common lock.
typedef struct {
  bool held;
} spinlock_t;

// Makes the running task's stores seen by every CPU: smp_store_release, and a lock given back or a sleep.
KERNEL_API void kernel_release(void);

KERNEL_API void spin_lock(spinlock_t* lock);
KERNEL_API void spin_unlock(spinlock_t* lock);
KERNEL_API void local_irq_disable(void);
KERNEL_API void local_irq_enable(void);

struct semaphore {
  int count;
  wait_queue_head_t sleepers;
};

KERNEL_API void down(struct semaphore* semaphore);
KERNEL_API int down_interruptible(struct semaphore* semaphore);
KERNEL_API void up(struct semaphore* semaphore);

struct timer_list {
  unsigned long expires;
  void (*function)(struct timer_list* timer);
};

KERNEL_API int mod_timer(struct timer_list* timer, unsigned long expires);
KERNEL_API int del_timer(struct timer_list* timer);
KERNEL_API int del_timer_sync(struct timer_list* timer);
KERNEL_API int timer_pending(const struct timer_list* timer);

struct workqueue_struct;

struct work_struct {
  void (*func)(struct work_struct* work);
  struct workqueue_struct* queue;  // the last that it was given to
  bool pending;
};

struct delayed_work {
  struct work_struct work;
  struct timer_list timer;
};

KERNEL_API struct workqueue_struct* const system_wq;
KERNEL_API struct workqueue_struct* create_singlethread_workqueue(const char* name);
KERNEL_API void flush_workqueue(struct workqueue_struct* queue);
KERNEL_API void destroy_workqueue(struct workqueue_struct* queue);
KERNEL_API bool queue_work(struct workqueue_struct* queue, struct work_struct* work);
KERNEL_API bool queue_delayed_work(struct workqueue_struct* queue, struct delayed_work* work,
                                   unsigned long delay);
KERNEL_API bool cancel_delayed_work(struct delayed_work* work);
KERNEL_API bool cancel_delayed_work_sync(struct delayed_work* work);
