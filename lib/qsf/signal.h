// Signals: what processes say to each other. A Signal is a move-only handle: sending moves it, and
// dropping it frees it.
#pragma once

#include <deque>
#include <memory>
#include <utility>

#include "lib/qsf/signal_header.h"

// A layout that begins with `SignalHeader header`.
template <typename T>
concept SignalLayout = wire::Layout<T> && std::is_same_v<decltype(T::header), SignalHeader>;

class Signal {
 public:
  Signal() = default;

  // A signal that came from another program. Empty, and logged, when the bytes are too few or too many
  // for a signal or are not as many as its header says.
  static Signal FromBytes(ByteView bytes);

  Signal Clone() const;

  explicit operator bool() const { return bytes_ != nullptr; }

  SignalHeader& header() { return *reinterpret_cast<SignalHeader*>(bytes_.get()); }
  const SignalHeader& header() const { return *reinterpret_cast<const SignalHeader*>(bytes_.get()); }
  Event event() const { return header().Event; }
  SubEvent sub_event() const { return header().SubEvent; }

  size_t size() const { return bytes_ ? size_ : 0; }
  ByteView bytes() const { return {bytes_.get(), size()}; }
  MutableBytes bytes() { return {bytes_.get(), size()}; }

  // What follows the header.
  ByteView payload() const { return TailFrom(sizeof(SignalHeader)); }
  MutableBytes payload() { return TailFrom(sizeof(SignalHeader)); }

  // The signal as a layout; null, and logged, when it is too short for that.
  template <SignalLayout T>
  const T* As() const {
    return Holds(sizeof(T)) ? reinterpret_cast<const T*>(bytes_.get()) : nullptr;
  }
  template <SignalLayout T>
  T* As() {
    return Holds(sizeof(T)) ? reinterpret_cast<T*>(bytes_.get()) : nullptr;
  }

  // The variable part that follows the layout.
  template <SignalLayout T>
  ByteView Tail() const {
    return TailFrom(sizeof(T));
  }
  template <SignalLayout T>
  MutableBytes Tail() {
    return TailFrom(sizeof(T));
  }

 private:
  friend Signal NewSignal(size_t length);

  explicit Signal(size_t size) : bytes_(new uint8_t[size]()), size_(size) {}
  bool Holds(size_t size) const;
  MutableBytes TailFrom(size_t offset) const;

  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// A signal that is being filled in as a T.
template <SignalLayout T>
class SignalOf : public Signal {
 public:
  explicit SignalOf(Signal signal) : Signal(std::move(signal)) {}

  T* operator->() { return As<T>(); }
  T& operator*() { return *As<T>(); }
  MutableBytes tail() { return Tail<T>(); }
};

// A signal of `length` bytes in all, zero behind the header, that comes from the current process and goes
// to the own shelf.
Signal NewSignal(size_t length = sizeof(SignalHeader));

// The same with `payload` behind the header.
Signal NewSignal(ByteView payload);

template <SignalLayout T>
SignalOf<T> NewSignal(size_t tail_length = 0) {
  return SignalOf<T>{NewSignal(sizeof(T) + tail_length)};
}

template <SignalLayout T>
SignalOf<T> NewSignal(ByteView tail) {
  SignalOf<T> signal = NewSignal<T>(tail.size());
  wire::CopyBytes(tail, signal.tail());
  return signal;
}

// As NewSignal, addressed to the shelf, card and port that `request` came from.
Signal NewCfmResSignal(size_t length, const Signal& request);

template <SignalLayout T>
SignalOf<T> NewCfmResSignal(const Signal& request, size_t tail_length = 0) {
  return SignalOf<T>{NewCfmResSignal(sizeof(T) + tail_length, request)};
}

enum class Priority : uint8_t { kHigh, kNormal, kLow };

// Hands the signal to a process of this program, of another program or of another shelf. It never blocks:
// a signal for a missing receiver is dropped, and one for a busy receiver waits in a bounded queue.
// The signal is taken only inside the call, so the other arguments may be read from it.
void SendSignal(Signal&& signal, ProcessId to, Event event, SubEvent sub_event);
void SendSignalPrio(Signal&& given, Priority priority, ProcessId to, Event event, SubEvent sub_event);

// For a layout that names its own `kEvent` and `kSubEvent`.
template <SignalLayout T>
void SendSignal(SignalOf<T>&& signal, ProcessId to) {
  SendSignal(std::move(signal), to, T::kEvent, T::kSubEvent);
}

// Sends a received signal on under its own event and subevent.
void ForwardSignal(Signal&& signal, ProcessId to);

// Hands a signal that came over a link to the process named in its header, on this shelf whatever its
// destination shelf says, and changes nothing in it.
void DeliverSignal(Signal signal);

// Signals that a process holds back until it is ready for them.
using SignalQueue = std::deque<Signal>;

// Empties `held` into the head of the normal queue, in order.
void RestoreSignals(SignalQueue& held);

// Logs the text with the header of an unexpected signal, as an error.
void LogSignalError(const Signal& signal, const char* format, ...) __attribute__((format(printf, 2, 3)));
