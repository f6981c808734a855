// logd, the log daemon on a PC: it collects the records of all programs and hands them out to logctl.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include "host/services/logd/control_protocol.h"
#include "host/services/logd/log_store.h"
#include "lib/qsf/frame.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/log_protocol.h"
#include "lib/qsf/log_ring.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "lib/qsf/unix_socket.h"
#include "lib/qsockaddr/socket.h"

namespace logd {
namespace {

constexpr size_t kMaxRequestLength = 128;
constexpr size_t kMaxClients = 16;
constexpr int kRecordsAtOnce = 1024;  // so that a flood does not keep logctl waiting
constexpr size_t kMaxWriters = 512;
// While records come, the daemon takes them on this period rather than on each one's wake-up, and sleeps
// once a pass finds none.
constexpr std::chrono::milliseconds kPassPeriod{4};

// The ring of one program, until that program has gone and its last records are taken.
struct Writer {
  Writer(void* memory, Fd wake_socket, std::string name)
      : memory(memory), wake(std::move(wake_socket)), sender(std::move(name)) {}
  Writer(const Writer&) = delete;
  ~Writer() {
    // A writer still there finds the daemon asleep, wakes it, and so learns that it is gone.
    ring().control().asleep = 1;
    munmap(memory, qsf::kLogRingMapSize);
  }
  qsf::LogRing ring() const { return qsf::LogRing{memory}; }

  void* memory;
  Fd wake;
  IoHandler on_wake;
  std::string sender;
  uint32_t lost = 0;
  bool gone = false;
};

class Daemon {
 public:
  bool Start();

 private:
  void ReceiveRecords();
  void TakeRing(const LogRecordHeader& header, Fd memory_file, Fd wake);
  void OnWake(uint64_t id);
  bool TakeFromRings();
  void Pass();
  bool Listen(const SockAddr& address);
  bool SetBind(std::string_view address);
  void Accept();
  Bytes Answer(const Frame& request, const SockAddr& peer);

  LogStore store_;
  Fd records_;
  IoHandler on_record_;
  std::map<uint64_t, std::unique_ptr<Writer>> writers_;
  uint64_t last_writer_ = 0;
  Timer next_pass_;
  SockAddr bound_;
  Fd listener_;
  IoHandler on_connection_;
  std::map<uint64_t, Stream> clients_;
  uint64_t last_client_ = 0;
};

bool Daemon::Start() {
  records_ = BindAbstractSocket(kLogSocketName, SOCK_DGRAM);
  if (!records_) return false;
  on_record_ = RegisterIOHandler(
      records_.get(), EPOLLIN, [this](uint32_t) { ReceiveRecords(); }, "records");
  return Listen(SockAddr::FromIpv4(kLoopbackIpv4));
}

void Daemon::ReceiveRecords() {
  uint8_t datagram[sizeof(LogRecordHeader) + kMaxLogTextLength + 1];  // one more shows an over-long record
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
  for (int i = 0; i < kRecordsAtOnce; ++i) {
    iovec piece{datagram, sizeof datagram};
    msghdr message{
        .msg_iov = &piece, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
    const ssize_t length = recvmsg(records_.get(), &message, MSG_CMSG_CLOEXEC);
    if (length < 0) return;
    std::vector<Fd> descriptors;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
      if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) continue;
      for (size_t n = 0; n < (part->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++n) {
        int descriptor = -1;
        std::memcpy(&descriptor, CMSG_DATA(part) + n * sizeof(int), sizeof descriptor);
        descriptors.emplace_back(descriptor);
      }
    }
    const ByteView bytes{datagram, static_cast<size_t>(length)};
    const auto* header = wire::View<LogRecordHeader>(bytes);
    if (header && header->kind == LogRecordHeader::kRing && descriptors.size() == 2) {
      TakeRing(*header, std::move(descriptors[0]), std::move(descriptors[1]));
    } else {
      store_.Receive(bytes);
    }
  }
}

// Only a ring that its writer can neither shrink nor grow: one that shrank under the daemon would end it.
void Daemon::TakeRing(const LogRecordHeader& header, Fd memory_file, Fd wake) {
  const std::string sender = Format("%s[%u]", header.program.str().c_str(), header.pid.value());
  constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW;
  const int seals = fcntl(memory_file.get(), F_GET_SEALS);  // -1 for a file that takes none
  struct stat file {};
  void* memory = MAP_FAILED;
  if (writers_.size() < kMaxWriters && seals != -1 && (seals & kSeals) == kSeals &&
      fstat(memory_file.get(), &file) == 0 && static_cast<size_t>(file.st_size) == qsf::kLogRingMapSize)
    memory = mmap(nullptr, qsf::kLogRingMapSize, PROT_READ | PROT_WRITE, MAP_SHARED, memory_file.get(), 0);
  if (memory == MAP_FAILED) return store_.Complain("Refused the log ring of " + sender);

  const uint64_t id = ++last_writer_;
  auto writer = std::make_unique<Writer>(memory, std::move(wake), sender);
  writer->ring().control().asleep = 0;
  writer->on_wake = RegisterIOHandler(
      writer->wake.get(), EPOLLIN, [this, id](uint32_t) { OnWake(id); }, "ring");
  writers_[id] = std::move(writer);
  Pass();
}

void Daemon::OnWake(uint64_t id) {
  Writer& writer = *writers_.at(id);
  char nudges[256];
  ssize_t length = 0;
  // Without waiting, whatever the writer made its end.
  while ((length = recv(writer.wake.get(), nudges, sizeof nudges, MSG_DONTWAIT)) > 0) {
  }
  // The writer has ended, and its last records are taken once more before its ring goes.
  if (length == 0 || errno != EAGAIN) writer.gone = true;
  Pass();
}

// True when some ring held records.
bool Daemon::TakeFromRings() {
  bool took = false;
  const int64_t now = qsf::LogRingClock();
  for (auto it = writers_.begin(); it != writers_.end();) {
    Writer& writer = *it->second;
    qsf::LogRingControl& control = writer.ring().control();
    control.passed_at.store(now, std::memory_order_relaxed);
    const bool sound = writer.ring().Take([&](ByteView record) {
      took = true;
      store_.Receive(record);
    });
    if (const uint32_t lost = control.lost.load(std::memory_order_relaxed); lost != writer.lost) {
      store_.Complain(
          Format("Lost %u records of %s that found the log full", lost - writer.lost, writer.sender.c_str()));
      writer.lost = lost;
    }
    if (!sound) store_.Complain("Dropped the garbled log ring of " + writer.sender);
    it = writer.gone || !sound ? writers_.erase(it) : std::next(it);
  }
  return took;
}

// A pass that finds no records marks every ring asleep and looks once more, so that a record written
// meanwhile either is seen here or wakes the daemon.
void Daemon::Pass() {
  bool took = TakeFromRings();
  if (!took) {
    for (const auto& [id, writer] : writers_)
      writer->ring().control().asleep.store(1, std::memory_order_seq_cst);
    for (const auto& [id, writer] : writers_) {
      if (writer->ring().Empty()) continue;
      for (const auto& [other, each] : writers_) each->ring().control().asleep = 0;
      took = TakeFromRings();
      break;
    }
  }
  if (!took) return SuspendTimer(next_pass_);
  if (!next_pass_) next_pass_ = NewTimeout([this] { Pass(); });
  StartTimer(next_pass_, kPassPeriod);
}

bool Daemon::Listen(const SockAddr& address) {
  on_connection_ = {};
  listener_.reset();  // the old and the new address may overlap
  listener_ = ListenTcp(address.WithPort(kLogControlPort));
  if (!listener_) return false;
  bound_ = address;
  on_connection_ = RegisterIOHandler(
      listener_.get(), EPOLLIN, [this](uint32_t) { Accept(); }, "control");
  return true;
}

// Only addresses that include the loopback one: no other could be taken back.
bool Daemon::SetBind(std::string_view text) {
  const std::optional<SockAddr> address = q_sockaddr_from_str(text);
  if (!address || !(q_sockaddr_is_any(*address) || address->ipv4() == kLoopbackIpv4)) return false;
  if (Listen(*address)) return true;
  Listen(bound_);
  return false;
}

void Daemon::Accept() {
  SockAddr peer;
  Fd socket = AcceptConnection(listener_, &peer);
  if (!socket) return;
  if (clients_.size() == kMaxClients) clients_.erase(clients_.begin());
  const uint64_t id = ++last_client_;
  const auto on_frame = [this, id, peer](const Frame& request) {
    clients_.at(id).Send(Answer(request, peer));
  };
  clients_[id] = Stream{std::move(socket),
                        {.name = "logctl",
                         .on_data = ReceiveFrames(kMaxRequestLength, on_frame),
                         .on_end = [this, id](StreamEnd) { clients_.erase(id); },
                         .max_queued = kMaxLogAnswerLength}};
}

Bytes Daemon::Answer(const Frame& request, const SockAddr& peer) {
  // What was logged before the request belongs into the answer.
  ReceiveRecords();
  TakeFromRings();
  switch (request.type) {
    case LOG_DUMP_req: return MakeFrame(LOG_CONTROL_cfm, wire::AsBytes(store_.records().Text()));
    case LOG_DUMP_MESSAGES_req: return MakeFrame(LOG_CONTROL_cfm, wire::AsBytes(store_.messages().Text()));
    case LOG_SET_BIND_req:
      return MakeFrame(peer.is_loopback() && SetBind(wire::AsText(request.body)) ? LOG_CONTROL_cfm
                                                                                 : LOG_CONTROL_rej);
    default: return MakeFrame(LOG_CONTROL_rej);
  }
}

}  // namespace
}  // namespace logd

int main() {
  QSFInit("logd");
  logd::Daemon daemon;
  if (!daemon.Start()) {
    LogMessage(kLogCritical, "Cannot listen: %s", std::strerror(errno));
    return 1;
  }
  return QSFMain();
}
