// The user-space kernel that the drivers run on, as its owner works it.
//
// It is a machine with one CPU and no preemption. Tasks take turns on the caller's thread and give up the CPU
// only by sleeping; interrupts and timers run between them. Time passes only when the owner says so, so a
// run can be repeated exactly. There is one such kernel in a program.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct task_struct;

namespace kernel {

inline constexpr std::chrono::milliseconds kTick{4};

// Runs interrupts and tasks until all is quiet.
void Run();

// Lets time pass, with all that is due in it.
void Advance(std::chrono::milliseconds distance);

// Lets time pass as if the machine were suspended: what has become due runs once, at the next Advance.
void Skip(std::chrono::milliseconds distance);

std::chrono::milliseconds TimeToNextEvent();

// The owner tells which time of its clock the kernel's time is now; ClockTime then gives the kernel's time on
// that clock. Models that meet another machine's ticks compare their own tick's time with the owner's clock.
void SetClockTime(std::chrono::milliseconds clock);
std::chrono::milliseconds ClockTime();

// Starts a task at the next Run. The handle is good until `body` returns.
task_struct* Spawn(std::function<void()> body);

// Runs `body` as a task to its end; time passes for as long as it sleeps.
void RunTask(const std::function<void()>& body);

// A task sleeps in Suspend until Resume. It may also return for no reason.
void Suspend();
void Resume(task_struct* task);

// A pending signal ends the interruptible sleeps of a task.
void SetSignalPending(task_struct* task, bool pending);

// In a task. They give 0 or a negative errno: -EBUSY while a file of the module is open. Nobody checks
// that the modules which it calls are loaded.
int LoadModule(const std::string& name);
int UnloadModule(const std::string& name);

// Makes the n-th call of a kind from now fail, once, as a kernel short of memory or of device numbers would:
// an allocation gives null, and cdev_add, driver_register and register_chrdev_region give -ENOMEM.
enum class Failing { kAllocation, kCdevAdd, kDriverRegister, kRegion };
void FailCall(Failing kind, unsigned nth);

// Makes a timer whose time has come behave as one whose handler has already begun on another CPU: del_timer
// no longer stops it, so it runs at the next chance, and del_timer_sync waits for it. Off by default.
void SetTimersStartElsewhere(bool on);

// Where printk's texts go, with their level from 0 to 7. Nowhere by default.
void SetLog(std::function<void(int level, const std::string& text)> log);

}  // namespace kernel
