/*
 * Runs a function on a stack of its own and switches between it and whoever resumes it. Resume
 * saves the caller's registers and enters the body, Yield returns to just after that Resume, and
 * the next Resume goes on after the Yield. When the body ends, the fiber is marked as finished and
 * yields a last time; it must not be resumed after that.
 */
#include "host/kernel/fiber.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include "host/kernel/api/basics.h"
#include "host/kernel/internal.h"

// The address sanitizer, where there is one, must be told which stack is in use.
#pragma weak __sanitizer_start_switch_fiber
#pragma weak __sanitizer_finish_switch_fiber

namespace kernel {
namespace {

constexpr size_t kStackSize = 256 * 1024;
constexpr size_t kGuardSize = 4096;

// Start is entered without arguments and finds its fiber here.
Fiber* resumed = nullptr;

}  // namespace

Fiber::Fiber(std::function<void()> body)
    : body_(std::move(body)),
      stack_(
          mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
  if (stack_ == MAP_FAILED) panic("no memory for a stack");
  // The stack grows down towards this page, so an overflow faults at once instead of overwriting
  // other memory. That leaves 252 of the 256 KiB for use.
  mprotect(stack_, kGuardSize, PROT_NONE);
  own_.stack = stack_;
  own_.stack_size = kStackSize;
  // makecontext only alters a context that getcontext has filled in.
  getcontext(&own_.registers);
  own_.registers.uc_stack = {.ss_sp = stack_, .ss_size = kStackSize};
  own_.registers.uc_link = nullptr;
  makecontext(&own_.registers, Start, 0);
}

Fiber::~Fiber() {
  ASAN_UNPOISON_MEMORY_REGION(stack_, kStackSize);  // its last frames never returned
  ForgetStores(stack_, kStackSize);
  munmap(stack_, kStackSize);
}

void Fiber::Start() {
  Fiber& fiber = *resumed;
  if (__sanitizer_finish_switch_fiber) {
    __sanitizer_finish_switch_fiber(nullptr, &fiber.caller_.stack, &fiber.caller_.stack_size);
  }
  fiber.body_();
  // Destroys what the body captured now, as this frame never returns.
  fiber.body_ = nullptr;
  fiber.finished_ = true;
  fiber.Yield();
}

void Fiber::Resume() {
  resumed = this;
  Switch(caller_, own_);
}

void Fiber::Yield() { Switch(own_, caller_); }

// Not swapcontext, which the sanitizer warns of however well it is informed.
void Fiber::Switch(Context& from, Context& to) {
  void* shadow_frames = nullptr;
  // getcontext returns a second time when the other side switches back, and `back` then skips the
  // switch. Were it not volatile, an old value could come back with the registers and the switch
  // be repeated.
  volatile bool back = false;
  getcontext(&from.registers);
  if (!back) {
    back = true;
    if (__sanitizer_start_switch_fiber) {
      // Null tells the sanitizer that this stack is being left for good, so that it can free its
      // own frames for it.
      __sanitizer_start_switch_fiber(finished_ ? nullptr : &shadow_frames, to.stack, to.stack_size);
    }
    setcontext(&to.registers);
  }
  if (__sanitizer_finish_switch_fiber) __sanitizer_finish_switch_fiber(shadow_frames, nullptr, nullptr);
}

}  // namespace kernel
