// A listening TCP socket on the event loop, and the connections that it has taken but that have not yet said
// who they are. Both bound what idle or unknown peers can cost: a program that has run out of descriptors
// stops listening for a while instead of waking its loop for every peer that waits, and a connection that
// stays silent after its accept is closed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/platform/fd.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"
#include "lib/qsockaddr/sockaddr.h"

// How long a listener rests when no descriptor or memory is left for another connection.
inline constexpr auto kListenerRest = 1s;

// How long a new connection may take over its first message (a start-up or a hello).
inline constexpr auto kIntroductionTime = 10s;

class TcpAcceptor {
 public:
  using AcceptCallback = std::function<void(Fd socket, const SockAddr& peer)>;

  TcpAcceptor();
  // Takes a socket that listens already. `name` shows in the loop's log lines.
  TcpAcceptor(Fd socket, std::string name, AcceptCallback on_accept);
  TcpAcceptor(TcpAcceptor&&) noexcept;
  TcpAcceptor& operator=(TcpAcceptor&&) noexcept;
  ~TcpAcceptor();

  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Connections by a key of the owner's choice, each closed when it has not been taken out within `patience`.
// Dropping one closes it, so the owner's callbacks must look a connection up by its key.
template <typename Connection>
class Newcomers {
 public:
  explicit Newcomers(std::string name, std::chrono::milliseconds patience = kIntroductionTime)
      : name_(std::move(name)), patience_(patience) {}
  Newcomers(const Newcomers&) = delete;

  Connection& Add(uint32_t key, Connection connection) {
    Entry& entry = entries_[key];
    entry.connection = std::move(connection);
    entry.patience = NewTimeout([this, key] { GiveUp(key); }, patience_);
    return entry.connection;
  }

  // The connection, which is no longer watched; empty when there is none of that key.
  std::optional<Connection> Take(uint32_t key) {
    auto node = entries_.extract(key);
    if (!node) return std::nullopt;
    return std::move(node.mapped().connection);
  }

  bool Erase(uint32_t key) { return entries_.erase(key) != 0; }
  void Clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    Connection connection;
    Timer patience;
  };

  void GiveUp(uint32_t key) {
    LogMessage(kLogWarning, "%s: a connection closed after %lld s without a first message", name_.c_str(),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(patience_).count()));
    entries_.erase(key);
  }

  std::string name_;
  std::chrono::milliseconds patience_;
  std::map<uint32_t, Entry> entries_;
};
