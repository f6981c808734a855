// The loops, timers and log that the ICE library is lent. The owner of everything is a session, and all of it
// is called with that session's channel locked.
#include "lib/qmedia/engine.h"

namespace qmedia {
namespace {

qmedia_channel& ChannelOf(void* owner) { return static_cast<qmedia_session*>(owner)->channel; }
Timer& TimerOf(void* timer) { return *static_cast<Timer*>(timer); }

void* AddIo(void* owner, int fd, uint32_t events, bool real_time, ice_io_handler handler, void* argument,
            const char* name) {
  const Runner runner = real_time ? Runner::kMediaSocket : Runner::kEventLoop;
  return AddHandler(ChannelOf(owner), runner, fd, events, handler, argument, name);
}

void qmedia_timer_dispatch(qmedia_channel& channel, ice_timer_callback callback, void* argument) {
  const ChannelLock lock{channel};
  callback(argument);
}

void* NewIceTimer(void* owner, ice_timer_callback callback, void* argument, std::chrono::milliseconds delay,
                  const char*) {
  return new Timer{NewTimeout([=] { qmedia_timer_dispatch(ChannelOf(owner), callback, argument); }, delay)};
}

constexpr ice_host_ops kOps{
    .io_add = AddIo,
    .io_remove = [](void* handler) { RemoveHandler(*static_cast<qmedia_io_handler*>(handler)); },
    .timer_new = NewIceTimer,
    .timer_delete = [](void* timer) { delete &TimerOf(timer); },
    .timer_start = [](void* timer, std::chrono::milliseconds delay) { StartTimer(TimerOf(timer), delay); },
    .timer_stop = [](void* timer) { SuspendTimer(TimerOf(timer)); },
    .log = [](int level, const char* module, const char* text) { rtlog_message(level, module, text); },
};

}  // namespace

const ice_host_ops& IceHostOps() { return kOps; }

}  // namespace qmedia
