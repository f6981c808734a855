// A function with a stack of its own, which takes turns with its caller on one thread.
#pragma once

#include <ucontext.h>

#include <functional>

namespace kernel {

class Fiber {
 public:
  explicit Fiber(std::function<void()> body);
  Fiber(const Fiber&) = delete;
  ~Fiber();

  // Runs the body until it yields or returns.
  void Resume();
  bool finished() const { return finished_; }

  // From within the body.
  void Yield();

 private:
  struct Context {
    ucontext_t registers;
    const void* stack = nullptr;
    size_t stack_size = 0;
  };

  static void Start();
  void Switch(Context& from, Context& to);

  std::function<void()> body_;
  void* stack_;
  Context own_;
  Context caller_;
  bool finished_ = false;
};

}  // namespace kernel
