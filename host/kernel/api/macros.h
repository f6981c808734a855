// The part of the interface that is macros or mere other names. It is kept from C++, whose words it takes.
#pragma once

#include <assert.h>
#include <endian.h>

#include "host/kernel/api/basics.h"
#include "host/kernel/api/tasks.h"

// Annotations and helpers
#define __init
#define __exit
#define __user
#define __iomem
// UNALIGNED leans on this: a packed struct has an alignment of 1, so the compiler may assume
// nothing about its address.
#define __packed __attribute__((packed))
#define __must_check __attribute__((warn_unused_result))
#define __printf(format_index, first_argument) __attribute__((format(printf, format_index, first_argument)))
#define fallthrough __attribute__((fallthrough))
// In C sources each later `class` becomes `device_class`, the name that the C++ side uses for the
// type and for the field of a device, since `class` is a keyword there.
#define class device_class
#define PAGE_SIZE KERNEL_PAGE_SIZE
#define ARRAY_SIZE(array) (sizeof(array) / sizeof((array)[0]))
// Rounds up for whole numbers above 0: DIV_ROUND_UP(10, 4) is 13 / 4 = 3, and DIV_ROUND_UP(8, 4)
// is 11 / 4 = 2. `d` is evaluated twice.
#define DIV_ROUND_UP(n, d) (((n) + (d)-1) / (d))
// The argument that is chosen is evaluated twice, so one with side effects belongs in min_t or
// max_t, which copy both arguments first.
#define min(a, b) ((a) < (b) ? (a) : (b))
#define max(a, b) ((a) > (b) ? (a) : (b))
// Both values are converted to `type` before they are compared, so a negative one turns huge if
// the type is unsigned.
#define min_t(type, a, b)    \
  ({                         \
    type a_ = (a), b_ = (b); \
    min(a_, b_);             \
  })
#define max_t(type, a, b)    \
  ({                         \
    type a_ = (a), b_ = (b); \
    max(a_, b_);             \
  })
// The upper bound is applied last and wins if the bounds cross: clamp(5, 8, 3) makes 8 of the 5
// and then gives 3.
#define clamp(value, low, high) min(max(value, low), high)
#define READ_ONCE(variable) (variable)
#define WRITE_ONCE(variable, value) ((variable) = (value))
// The comma fixes the order: earlier stores are made visible first and only then is the new value
// stored, so whoever sees the value also sees what was written before it.
#define smp_store_release(pointer, value) (kernel_release(), WRITE_ONCE(*(pointer), value))
#define smp_load_acquire(pointer) READ_ONCE(*(pointer))
#define simple_strtoul strtoul
#define kcalloc(count, size, flags) kzalloc((count) * (size), flags)

// Byte order
typedef u16 __be16, __le16;
// These are plain aliases, so the compiler accepts a value in the wrong byte order without a word.
// The conversions must be kept straight by hand.
typedef u32 __be32, __le32;
#define be16_to_cpu be16toh
#define be32_to_cpu be32toh
#define le16_to_cpu le16toh
#define cpu_to_be16 htobe16
#define cpu_to_be32 htobe32
#define cpu_to_le16 htole16
// Yields an lvalue, so that the put_ macros can assign through it as well as the get_ macros read.
#define UNALIGNED(type, pointer) (((struct __packed { type value; }*)(pointer))->value)
// The bytes 34 12 in memory give 0x1234 whatever the byte order of the host, as le16toh swaps only
// where it must.
#define get_unaligned_le16(pointer) le16toh(UNALIGNED(u16, pointer))
#define get_unaligned_be16(pointer) be16toh(UNALIGNED(u16, pointer))
#define get_unaligned_be32(pointer) be32toh(UNALIGNED(u32, pointer))
#define put_unaligned_le16(value, pointer) (UNALIGNED(u16, pointer) = htole16(value))
#define put_unaligned_be16(value, pointer) (UNALIGNED(u16, pointer) = htobe16(value))

// The log
#define KERN_ERR "<3>"
#define KERN_WARNING "<4>"
#define KERN_NOTICE "<5>"
#define KERN_INFO "<6>"
#define KERN_DEBUG "<7>"
// A letter in place of a digit: Log then keeps the level of the message before, so that a
// continued line is not logged at another level.
#define KERN_CONT "<c>"
// The level is joined to the format as adjacent string literals, so the format must be a literal
// too. pr_err("bad %d", 3) calls printk with "<3>bad %d", and Log takes the prefix off again.
#define pr_err(...) printk(KERN_ERR __VA_ARGS__)
#define pr_warn(...) printk(KERN_WARNING __VA_ARGS__)
#define pr_notice(...) printk(KERN_NOTICE __VA_ARGS__)
#define pr_info(...) printk(KERN_INFO __VA_ARGS__)
#define pr_debug(...) printk(KERN_DEBUG __VA_ARGS__)
#define pr_cont(...) printk(KERN_CONT __VA_ARGS__)

// Modules. A module is known by its name alone.
#define THIS_MODULE ((struct module*)KBUILD_MODNAME)
// A declaration that does nothing but take the semicolon written after the macro, which would
// otherwise stand alone at file scope.
#define NO_EFFECT static_assert(1, "")
#define EXPORT_SYMBOL(symbol) NO_EFFECT
#define MODULE_LICENSE(text) NO_EFFECT
#define MODULE_DESCRIPTION(text) NO_EFFECT
#define MODULE_VERSION(text) NO_EFFECT
#define MODULE_PARM_DESC(name, text) NO_EFFECT
#define module_param(name, type, mode) NO_EFFECT
// The constructor runs before main, so the function is known by the time LoadModule looks for it.
// It only records the function and does not call it. Its name is fixed, so a source file can hold
// just one module_init.
#define module_init(function)                                    \
  __attribute__((constructor)) static void announce_init(void) { \
    set_module_init(KBUILD_MODNAME, function);                   \
  }                                                              \
  NO_EFFECT
// Files the function under the same KBUILD_MODNAME as module_init does, which is how the two meet
// in one entry. A module without it cannot be unloaded: UnloadModule gives -EBUSY.
#define module_exit(function)                                    \
  __attribute__((constructor)) static void announce_exit(void) { \
    set_module_exit(KBUILD_MODNAME, function);                   \
  }                                                              \
  NO_EFFECT
// The argument is pasted into names, so it must be a plain identifier: for `foo` this defines
// foo_init and foo_exit and announces both.
#define module_platform_driver(driver)                                         \
  static int driver##_init(void) { return platform_driver_register(&driver); } \
  static void driver##_exit(void) { platform_driver_unregister(&driver); }     \
  module_init(driver##_init);                                                  \
  module_exit(driver##_exit)

// Threads and waiting
#define current get_current()
// The name of the thread and its format arguments are dropped unevaluated.
#define kthread_run(body, data, ...) start_kthread(body, data)
#define sched_set_fifo(task) ((void)(task))
// The head points to itself from the start, so it can be used before any code has run, but only at
// this address: a copy would still point to the original.
#define DECLARE_WAIT_QUEUE_HEAD(name) wait_queue_head_t name = {&name}
#define wake_up_interruptible wake_up
#define wake_up_interruptible_all wake_up
#define wake_up_all wake_up

// Gives the ticks left, at least 1, when the condition holds; 0 when the time is up; or -ERESTARTSYS.
#define WAIT_FOR(queue, condition, interruptible, timeout)                                               \
  ({                                                                                                     \
    long left_ = (timeout);                                                                              \
    bool holds_;                                                                                         \
    might_sleep();                                                                                       \
    while (!(holds_ = (condition)) && left_ > 0)                                                         \
      left_ = interruptible && signal_pending(current) ? -ERESTARTSYS : sleep_on_queue(&(queue), left_); \
    holds_ ? max(left_, 1) : left_;                                                                      \
  })
// The condition is evaluated anew after each sleep, so it must bear being run many times. Even
// when it holds at once, might_sleep is called first, so a wait in a forbidden context is caught
// every time.
#define wait_event(queue, condition) ((void)WAIT_FOR(queue, condition, false, MAX_SCHEDULE_TIMEOUT))
// The condition is looked at once more after the time has run out. If a sleep returns 0 but the
// condition now holds, the result is max(0, 1) = 1, so 0 always means that it did not hold.
#define wait_event_timeout(queue, condition, timeout) WAIT_FOR(queue, condition, false, timeout)
// Has three outcomes to tell apart: above 0, 0 and negative. A signal is looked for only while the
// condition is false, and a condition that has come true by the next look outweighs it.
#define wait_event_interruptible_timeout(queue, condition, timeout) WAIT_FOR(queue, condition, true, timeout)
// The ticks left are of no use here, so min_t folds them into 0: 250 becomes 0, while the negative
// -ERESTARTSYS passes through.
#define wait_event_interruptible(queue, condition) \
  ({ (int)min_t(long, WAIT_FOR(queue, condition, true, MAX_SCHEDULE_TIMEOUT), 0); })

// The models answer within the access, so there is nothing to wait for.
#define udelay(us) ((void)(us))
#define mdelay(ms) ((void)(ms))
// Gives no other task a turn, so a loop around it can end only through what the loop itself does.
#define cpu_relax() ((void)0)

// Locks
#define DEFINE_SPINLOCK(name) spinlock_t name
#define spin_lock_init(lock) (*(lock) = (spinlock_t){0})
// The variants for interrupts and bottom halves take the lock alone and leave the interrupt mask
// as it is.
#define spin_lock_irq spin_lock
#define spin_unlock_irq spin_unlock
#define spin_lock_bh spin_lock
#define spin_unlock_bh spin_unlock
// The flags carry nothing. They are set to 0 so that the variable counts as initialised when it is
// handed back.
#define spin_lock_irqsave(lock, flags) ((flags) = 0, spin_lock(lock))
#define spin_unlock_irqrestore(lock, flags) ((void)(flags), spin_unlock(lock))
// The earlier state is not saved: each restore is one local_irq_enable, so saves and restores must
// pair up one for one.
#define local_irq_save(flags) ((flags) = 0, local_irq_disable())
#define local_irq_restore(flags) ((void)(flags), local_irq_enable())
// Links the queue to its own address, so the semaphore must already be where it will stay. `sem`
// is evaluated twice.
#define sema_init(sem, value) (*(sem) = (struct semaphore){.count = (value), .sleepers = {&(sem)->sleepers}})

// A semaphore that starts at 1, so one holder at a time. It has no field for an owner.
struct mutex {
  struct semaphore semaphore;
};
#define DEFINE_MUTEX(name) struct mutex name = {{.count = 1, .sleepers = {&name.semaphore.sleepers}}}
#define mutex_init(lock) sema_init(&(lock)->semaphore, 1)
#define mutex_lock(lock) down(&(lock)->semaphore)
#define mutex_lock_interruptible(lock) down_interruptible(&(lock)->semaphore)
#define mutex_unlock(lock) up(&(lock)->semaphore)

// Timers and work
#define time_after(a, b) ((long)((b) - (a)) < 0)
// The signed difference survives the wrap of jiffies: with a = 2 and b = 3 below the wrap, a - b
// is 5, so a is later. This holds while the two are less than half the range apart.
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before(a, b) time_after(b, a)
// Overwrites the whole timer, so `expires` goes back to 0. `flags` is dropped.
#define timer_setup(timer, callback, flags) (*(timer) = (struct timer_list){.function = (callback)})
// `owner` serves only for its type, so it may be the very variable that is being declared with the
// result.
#define from_timer(owner, timer, member) container_of(timer, typeof(*owner), member)
// Also clears the queue and the pending mark, so this is for work that is not queued.
#define INIT_WORK(work, function) (*(work) = (struct work_struct){.func = (function)})
#define INIT_DELAYED_WORK(delayed, function) (*(delayed) = (struct delayed_work){.work.func = (function)})
// The function of delayed work is handed the inner work_struct; this leads from there back to the
// whole.
#define to_delayed_work(pointer) container_of(pointer, struct delayed_work, work)
#define schedule_work(work) queue_work(system_wq, work)
#define schedule_delayed_work(work, delay) queue_delayed_work(system_wq, work, delay)

// Attributes
#define ATTRIBUTE(kind, prefix, label, permissions, ...) \
  struct kind##_attribute prefix##_attr_##label = {.attr = {#label, permissions}, __VA_ARGS__}
#define DEVICE_ATTR(name, mode, reader, writer) \
  ATTRIBUTE(device, dev, name, mode, .show = reader, .store = writer)
// DEVICE_ATTR_RO(state) defines dev_attr_state, a file named "state" with mode 0444 that is read
// through state_show, which must be declared before.
#define DEVICE_ATTR_RO(name) ATTRIBUTE(device, dev, name, 0444, .show = name##_show)
#define DEVICE_ATTR_WO(name) ATTRIBUTE(device, dev, name, 0200, .store = name##_store)
#define DEVICE_ATTR_RW(name) DEVICE_ATTR(name, 0644, name##_show, name##_store)
#define BUS_ATTR_RO(name) ATTRIBUTE(bus, bus, name, 0444, .show = name##_show)
#define BUS_ATTR_WO(name) ATTRIBUTE(bus, bus, name, 0200, .store = name##_store)
// The size is the bound that sysfs_create_bin_file holds writes to.
#define BIN_ATTR_WO(name, bytes) ATTRIBUTE(bin, bin, name, 0200, .size = bytes, .write = name##_write)
#define sysfs_emit(buf, ...) scnprintf(buf, PAGE_SIZE, __VA_ARGS__)
// `at` is the length so far and is evaluated twice. Once it reaches PAGE_SIZE the room is 0, and
// scnprintf writes nothing and returns 0, so output can be appended without a check.
#define sysfs_emit_at(buf, at, ...) scnprintf((buf) + (at), PAGE_SIZE - (at), __VA_ARGS__)

// Files
#define _IOC_NR(request) ((request)&0xFF)
// For the request 0x5413 the type is 0x54 and the number is 0x13.
#define _IOC_TYPE(request) (((request) >> 8) & 0xFF)
#define iminor(inode) MINOR((inode)->i_rdev)
#define imajor(inode) MAJOR((inode)->i_rdev)
// Goes through "%s" so that a percent sign in the text is printed and not taken as a format.
#define seq_puts(file, text) seq_printf(file, "%s", text)
#define seq_lseek default_llseek
// The comma in typeof strips `const`, so that the copy can be written even when the pointer is to
// const data. It starts at 0, which gives the variable a defined value when the copy fails.
#define get_user(variable, pointer)                                                   \
  ({                                                                                  \
    typeof(((void)0, *(pointer))) value_ = 0;                                         \
    const int error_ = copy_from_user(&value_, pointer, sizeof value_) ? -EFAULT : 0; \
    (variable) = value_;                                                              \
    error_;                                                                           \
  })
// The value is first converted to the type pointed to, so that exactly that many bytes are copied:
// an int put through a u8 pointer writes one byte, the low one.
#define put_user(value, pointer)                                 \
  ({                                                             \
    const typeof(*(pointer)) value_ = (value);                   \
    copy_to_user(pointer, &value_, sizeof value_) ? -EFAULT : 0; \
  })

// Hardware. The board's CPU is big-endian.
#define platform_get_drvdata(pdev) dev_get_drvdata(&(pdev)->dev)
#define platform_set_drvdata(pdev, data) dev_set_drvdata(&(pdev)->dev, data)
// No count is kept of a node's users, so leaving for_each_child_of_node early needs no put.
#define of_node_put(node) ((void)(node))
// Each step finds the next child from the current one, so the body must not change `child`. It is
// NULL once the loop has run to its end.
#define for_each_child_of_node(parent, child) \
  for (child = of_get_next_child(parent, NULL); child; child = of_get_next_child(parent, child))
// 0 is a valid number; negative ones stand for errors.
#define gpio_is_valid(gpio) ((gpio) >= 0)
