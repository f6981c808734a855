#include "host/board/program/server.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "host/board/program/poll_mirror.h"
#include "host/kernel/kernel.h"
#include "host/platform/board_link.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"

namespace board {
namespace {

using board_link::Kind;
using board_link::Message;

// Of a jump of the clock, only the end is lived through.
constexpr std::chrono::milliseconds kLongestCatchUp = 1s;

// How long a program has to act on what its file began to show before the board's time goes on without it:
// on the board, until the next frame's interrupt. It is counted on the clock that the board keeps up with, so
// on a frozen clock it never runs out, and the board waits there for every program that its tick woke.
constexpr std::chrono::milliseconds kTimeToAnswer = 10ms;

// Beyond these the clock runs faster than the board keeps up, and the board's timer takes over.
constexpr int kMostCatchUpRounds = 4;

}  // namespace

// A program's calls are made by a kernel task of the connection's own, in which they may sleep.
class Server::Connection {
 public:
  Connection(Server& server, Fd link)
      : server_(server),
        link_(std::move(link)),
        on_readable_(RegisterIOHandler(
            link_.get(), EPOLLIN, [this](uint32_t) { Receive(); }, "program")),
        task_(kernel::Spawn([this] { Serve(); })) {}

  bool ended() const { return task_ == nullptr; }

  // When the program should have acted on the last event that its file began to show, if it has not yet.
  std::optional<std::chrono::milliseconds> answer_due() const { return answer_due_; }

  void HangUp() {
    on_readable_ = {};
    if (task_) kernel::SetSignalPending(task_, true);
  }

  void AnnounceCard(const Message& event) const {
    if (listens_for_cards_) board_link::Send(link_.get(), event, MSG_DONTWAIT);
  }

 private:
  void Receive();
  void Serve();
  Message Perform(Message& request);
  Message PerformOnFile(Message& request);
  long Open(const std::string& path, int flags);

  Server& server_;
  Fd link_;
  IoHandler on_readable_;  // empty once the program has gone
  task_struct* task_;
  std::optional<Message> request_;
  std::unique_ptr<kernel::File> file_;
  std::optional<PollMirror> mirror_;
  std::optional<std::chrono::milliseconds> answer_due_;
  bool woken_ = false;
  bool listens_for_cards_ = false;
};

void Server::Connection::Receive() {
  std::optional<Message> message = board_link::Receive(link_.get(), MSG_DONTWAIT);
  if (!message && errno == EAGAIN) return;
  server_.CatchUp();
  answer_due_.reset();
  if (message) {
    kernel::SetSignalPending(task_, message->kind == Kind::kSignal);
    if (message->kind != Kind::kSignal) request_ = std::move(message);
    kernel::Resume(task_);
  } else {
    HangUp();
  }
  server_.CatchUp();
}

void Server::Connection::Serve() {
  while (on_readable_) {
    if (!request_ && !woken_) kernel::Suspend();
    std::optional<Message> request = std::exchange(request_, std::nullopt);
    const Message answer = request ? Perform(*request) : Message{};
    // Before the answer, or the program would see the file as it was before its call.
    const bool woken = std::exchange(woken_, false);
    if (file_ && mirror_->Show(file_->Poll(), woken)) answer_due_ = GetClock() + kTimeToAnswer;
    if (!request) continue;
    const int descriptor = request->kind == Kind::kOpen && file_ ? mirror_->descriptor() : -1;
    board_link::Send(link_.get(), answer, MSG_DONTWAIT, descriptor);
  }
  file_.reset();
  task_ = nullptr;
}

long Server::Connection::Open(const std::string& path, int flags) {
  if (const int error = kernel::Open(path, flags, file_)) return error;
  mirror_.emplace();
  file_->on_wake = [this] {
    woken_ = true;
    kernel::Resume(task_);
  };
  return 0;
}

Message Server::Connection::Perform(Message& request) {
  Message answer;
  switch (request.kind) {
    case Kind::kOpen: answer.value = Open(request.data, static_cast<int>(request.value)); break;
    case Kind::kClose: file_.reset(); break;
    case Kind::kFindAttribute: answer.value = kernel::AttributeExists(request.data) ? 0 : -ENOENT; break;
    case Kind::kReadAttribute: answer.value = kernel::ReadAttribute(request.data, answer.data); break;
    case Kind::kWriteAttribute:
      answer.value =
          kernel::WriteAttribute(request.data.substr(0, request.value), request.data.substr(request.value));
      break;
    case Kind::kListenForCards: listens_for_cards_ = true; break;
    case Kind::kOperateHardware: {
      const std::optional<std::string> output = server_.operate_(request.data);
      return {.value = output ? 0 : -EINVAL, .data = output.value_or("")};
    }
    default: return file_ ? PerformOnFile(request) : Message{.value = -EBADF};
  }
  return answer;
}

Message Server::Connection::PerformOnFile(Message& request) {
  Message answer;
  switch (request.kind) {
    case Kind::kRead:
      answer.data.resize(std::min<size_t>(request.value, board_link::kMaxData));
      answer.value = file_->Read(answer.data);
      break;
    case Kind::kWrite: answer.value = file_->Write(std::move(request.data)); break;
    case Kind::kIoctlValue: answer.value = file_->Ioctl(request.request, request.value); break;
    case Kind::kIoctlRecord:
      answer.data = std::move(request.data);
      answer.value = file_->IoctlWith(request.request, answer.data);
      break;
    default: answer.value = -ENOSYS;
  }
  return answer;
}

Server::Server(Operator operate)
    : operate_(std::move(operate)),
      caught_up_to_(GetClock()),
      next_event_(NewTimeout([this] { CatchUp(); }, 1ms)) {
  kernel::SetUeventListener([this](const kernel::Uevent& event) { AnnounceCard(event); });
}

Server::~Server() {
  unlink(board_link::kSocket);
  kernel::SetUeventListener({});
  for (Connection& connection : connections_) connection.HangUp();
  while (!connections_.empty()) {
    kernel::Advance(kernel::kTick);
    connections_.remove_if(std::mem_fn(&Connection::ended));
  }
}

// The socket gets its name only when it listens: those who wait for the board look for that name.
bool Server::Listen() {
  const std::string draft = std::string{board_link::kSocket} + ".new";
  sockaddr_un address{.sun_family = AF_UNIX};
  draft.copy(address.sun_path, sizeof address.sun_path - 1);
  MakeDirectories(board_link::kFolder);
  listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.get(), SOMAXCONN) != 0) {
    return false;
  }
  on_connection_ = RegisterIOHandler(
      listener_.get(), EPOLLIN, [this](uint32_t) { Accept(); }, "listener");
  return rename(draft.c_str(), board_link::kSocket) == 0;
}

void Server::Accept() {
  if (Fd link{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)})
    connections_.emplace_back(*this, std::move(link));
}

// A board that its host held up lives through the ticks it missed one by one, each once the programs have
// acted on what the last one showed them, or have had their time to: a DSP's frame device holds one frame
// each way, which its reader must take before the next tick. Of a jump of the clock, only the end is lived
// through, at once.
//
// Another thread or program of the sandbox may jump the clock while the board catches up, and a timer counts
// from the clock as it is when the timer starts. So the timer is aimed at the board's next event by the clock
// as it is then, and what has become due meanwhile is caught up at once.
void Server::CatchUp() {
  for (int round = 0; round < kMostCatchUpRounds; ++round) {
    kernel::SetClockTime(caught_up_to_);
    kernel::Run();  // the programs' calls, before the ticks that come after them
    const std::chrono::milliseconds now = GetClock();
    if (now - caught_up_to_ > kLongestCatchUp) {
      kernel::Skip(now - caught_up_to_ - kLongestCatchUp);
      kernel::Advance(kLongestCatchUp);
      caught_up_to_ = now;
    }
    while (caught_up_to_ < now && !AwaitedAnswer(now)) {
      const std::chrono::milliseconds step = std::min(kernel::TimeToNextEvent(), now - caught_up_to_);
      kernel::Advance(step);
      caught_up_to_ += step;
    }
    connections_.remove_if(std::mem_fn(&Connection::ended));

    const std::chrono::milliseconds started = GetClock();
    const std::chrono::milliseconds next = caught_up_to_ + kernel::TimeToNextEvent();
    const std::optional<std::chrono::milliseconds> answer = AwaitedAnswer(started);
    const std::chrono::milliseconds wait = (answer && next <= started ? *answer : next) - started;
    if (wait <= 0ms) continue;
    StartTimer(next_event_, wait);
    if (GetClock() == started) return;
  }
  StartTimer(next_event_, 1ms);
}

// The earliest time by which a program should still act, if one should.
std::optional<std::chrono::milliseconds> Server::AwaitedAnswer(std::chrono::milliseconds now) const {
  std::optional<std::chrono::milliseconds> earliest;
  for (const Connection& connection : connections_) {
    const std::optional<std::chrono::milliseconds> due = connection.answer_due();
    if (due && *due > now && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

void Server::AnnounceCard(const kernel::Uevent& event) {
  kernel::Uevent variables = event;
  if (variables["SUBSYSTEM"] != "tlv") return;
  const Message message{
      .kind = Kind::kCardEvent,
      .value = LeadingNumber(variables["MINOR"]),
      .data = variables["ACTION"] + '\n' + variables["PHYSDEVDRIVER"] + '\n' + variables["DEVNAME"]};
  for (const Connection& connection : connections_) connection.AnnounceCard(message);
}

}  // namespace board
