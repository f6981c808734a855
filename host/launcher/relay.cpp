#include "host/launcher/relay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

namespace launcher {
namespace {

constexpr int kBacklog = 16;
constexpr size_t kChunk = 16 * 1024;

// Both directions of one relayed connection. A direction ends with its end of file, which is passed on.
struct Pair {
  Fd ends[2];
  bool open[2] = {true, true};  // reading from that end
};

// False means that the pair is finished: a write failed, or both directions have ended.
bool Carry(Pair& pair, int from) {
  char bytes[kChunk];
  const ssize_t count = read(pair.ends[from].get(), bytes, sizeof bytes);
  if (count <= 0) {
    pair.open[from] = false;
    // Closes only the sending half, so a client that has ended its request still gets the answer
    // through the other direction.
    shutdown(pair.ends[1 - from].get(), SHUT_WR);
    return pair.open[1 - from];
  }
  for (ssize_t sent = 0; sent < count;) {  // blocking: the far side is a program of our own or curl
    // A write may take less than it is given: of 16384 bytes it may take 10000, and the next round
    // sends the other 6384.
    const ssize_t now = write(pair.ends[1 - from].get(), bytes + sent, static_cast<size_t>(count - sent));
    if (now <= 0) return false;
    sent += now;
  }
  return true;
}

sockaddr_un FileAddress(const std::string& path) {
  sockaddr_un address{.sun_family = AF_UNIX};
  // The address starts out zeroed, so the byte held back stays as the closing NUL.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

}  // namespace

// The thread uses the other members at once, so thread_ must stay the last one declared in the
// class.
Relay::Relay(Fd listener, std::function<Fd()> connect)
    : listener_(std::move(listener)),
      connect_(std::move(connect)),
      stop_(eventfd(0, EFD_CLOEXEC)),
      thread_([this] { Run(); }) {}

Relay::~Relay() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(stop_.get(), &one, sizeof one);
  thread_.join();
}

void Relay::Run() {
  std::list<Pair> pairs;
  for (;;) {
    std::vector<pollfd> watched{{.fd = stop_.get(), .events = POLLIN},
                                {.fd = listener_.get(), .events = POLLIN}};
    // owners[i] belongs to watched[i + 2], after the eventfd and the listener. The pointers stay
    // good when a pair is added, because a list does not move its elements.
    std::vector<std::pair<Pair*, int>> owners;
    for (Pair& pair : pairs) {
      for (int end = 0; end < 2; ++end) {
        if (!pair.open[end]) continue;
        watched.push_back({.fd = pair.ends[end].get(), .events = POLLIN});
        owners.emplace_back(&pair, end);
      }
    }
    if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;
    if (watched[0].revents) return;
    if (watched[1].revents & POLLIN) {
      Fd accepted{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
      if (accepted) {
        if (Fd far = connect_()) pairs.push_back({{std::move(accepted), std::move(far)}});
      }
    }
    // Removal waits until the loop is over: both ends of a pair may be ready in one round, and the
    // second entry still points to it.
    std::vector<Pair*> ended;
    for (size_t i = 0; i < owners.size(); ++i) {
      if (watched[i + 2].revents && !Carry(*owners[i].first, owners[i].second))
        ended.push_back(owners[i].first);
    }
    pairs.remove_if([&](const Pair& pair) {
      for (const Pair* gone : ended) {
        if (gone == &pair) return true;
      }
      return false;
    });
  }
}

Fd ListenOnLoopback(uint16_t port) {
  Fd listener{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const sockaddr_in address = LoopbackAddress(port);
  if (!listener || bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), kBacklog) != 0) {
    return {};
  }
  return listener;
}

Fd ConnectToFile(const std::string& path) {
  Fd stream{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const sockaddr_un address = FileAddress(path);
  if (connect(stream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return stream;
}

Fd ConnectToLoopback(uint16_t port) {
  Fd stream{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const sockaddr_in address = LoopbackAddress(port);
  if (connect(stream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  return stream;
}

Fd ListenOnFile(const std::string& path) {
  // bind() fails on a path that exists, such as a socket file left by an earlier run.
  unlink(path.c_str());
  Fd listener{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  const sockaddr_un address = FileAddress(path);
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), kBacklog) != 0) {
    return {};
  }
  return listener;
}

}  // namespace launcher
