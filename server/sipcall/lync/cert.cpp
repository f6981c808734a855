#include "server/sipcall/lync/cert.h"

#include <gnutls/x509.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <utility>

#include "lib/qsf/file.h"
#include "lib/qsf/immortal.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "server/sip/basics.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

constexpr char kCertSource[] = "cert";
constexpr size_t kMaxKeySize = 2048;  // one datagram; a 2048-bit RSA key in PEM is well below
constexpr char kDebugKeyFile[] = "privkey.pem";

// The event loop's side. The thread sees only its socket and `running`.
struct KeyMaker {
  Fd loop_end;
  Fd thread_end;
  IoHandler handler;
  std::atomic<bool> running = false;
  std::deque<CertKeyCallback> queue;
  std::optional<std::string> pool;  // at most one key in reserve
  bool reserve_ordered = false;     // a key for the reserve has been asked of the thread
  std::optional<pthread_t> thread;
};

KeyMaker& maker() { return qsf::Immortal<KeyMaker>(); }

template <typename T>
struct GnutlsDeleter;
template <>
struct GnutlsDeleter<gnutls_x509_privkey_int> {
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
template <>
struct GnutlsDeleter<gnutls_x509_crq_int> {
  void operator()(gnutls_x509_crq_t request) const { gnutls_x509_crq_deinit(request); }
};
using PrivateKey = std::unique_ptr<gnutls_x509_privkey_int, GnutlsDeleter<gnutls_x509_privkey_int>>;
using CertRequest = std::unique_ptr<gnutls_x509_crq_int, GnutlsDeleter<gnutls_x509_crq_int>>;

std::string Exported(gnutls_datum_t& datum) {
  std::string text{reinterpret_cast<const char*>(datum.data), datum.size};
  gnutls_free(datum.data);
  return text;
}

// A file that would not fit a datagram is no key that the loop could take.
std::optional<std::string> LoadDebugKey() {
  std::optional<std::string> text = ReadFile(kDebugKeyFile);
  if (!text || text->empty() || text->size() > kMaxKeySize) return std::nullopt;
  return text;
}

std::string GenerateKey() {
  gnutls_x509_privkey_t raw = nullptr;
  gnutls_x509_privkey_init(&raw);
  const PrivateKey key{raw};
  const unsigned bits = gnutls_sec_param_to_pk_bits(GNUTLS_PK_RSA, GNUTLS_SEC_PARAM_MEDIUM);
  int result = gnutls_x509_privkey_generate(key.get(), GNUTLS_PK_RSA, bits, 0);
  gnutls_datum_t pem{};
  if (result == 0) result = gnutls_x509_privkey_export2(key.get(), GNUTLS_X509_FMT_PEM, &pem);
  if (result != 0) LogMessage(kLogError, "gnutls_x509_cert_generate: %s", gnutls_strerror(result));
  return Exported(pem);
}

void MakeKeys(int socket, uint32_t count) {
  for (uint32_t n = 0; n < count && maker().running; ++n) {
    std::optional<std::string> key;
    if (getenv("QGAP_DEBUG")) key = LoadDebugKey();
    if (!key) key = GenerateKey();
    send(socket, key->data(), std::min(key->size(), kMaxKeySize), 0);
  }
}

void* cert_generate_key_thread(void* argument) {
  const int socket = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
  sched_param lowest{sched_get_priority_min(SCHED_BATCH)};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &lowest);  // a refusal leaves it at normal priority
  while (true) {
    uint32_t count = 0;
    const ssize_t received = recv(socket, &count, sizeof count, 0);
    if (!maker().running) return nullptr;
    if (received < 0) {
      LogMessage(kLogError, "cert_generate thread failed recv: %s", strerror(errno));
    } else if (received != sizeof count) {
      LogMessage(kLogError, "cert_generate thread did not receive expected data: %s", "short datagram");
    } else {
      MakeKeys(socket, count);
    }
  }
}

void SendCount(uint32_t count) {
  if (maker().loop_end) send(maker().loop_end.get(), &count, sizeof count, 0);
}

void cert_generate_key_iohandler() {
  char buffer[kMaxKeySize];
  const ssize_t received = recv(maker().loop_end.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (received < 0) {
    if (errno != EAGAIN) LogMessage(kLogError, "cert_generate_key_iohandler: %s", strerror(errno));
    return;
  }
  std::string key{buffer, static_cast<size_t>(received)};
  KeyMaker& state = maker();
  if (!state.queue.empty()) {
    CertKeyCallback callback = std::move(state.queue.front());
    state.queue.pop_front();
    return callback(std::move(key));
  }
  if (!state.pool) state.pool = std::move(key);
}

}  // namespace

void cert_init() {
  LogTrace(kCertSource, "%s", "");
  KeyMaker& state = maker();
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends) != 0) {
    LogMessage(kLogEmergency, "Failed to create socketpair for cert_generate: %s", strerror(errno));
    exit(1);
  }
  state.loop_end = Fd{ends[0]};
  state.thread_end = Fd{ends[1]};
  state.handler = RegisterIOHandler(
      ends[0], EPOLLIN, [](uint32_t) { cert_generate_key_iohandler(); }, "cert_generate IO handler");
  state.running = true;
  pthread_t thread;
  void* const socket = reinterpret_cast<void*>(static_cast<intptr_t>(ends[1]));
  if (const int error = pthread_create(&thread, nullptr, cert_generate_key_thread, socket); error != 0) {
    LogMessage(kLogEmergency, "Failed to create threads for cert_generate: %s", strerror(error));
    exit(1);
  }
  state.thread = thread;
}

// The key that fills the reserve first; each later request orders the one that takes its place.
void cert_keep_reserve() {
  if (!maker().running || std::exchange(maker().reserve_ordered, true)) return;
  SendCount(1);
}

void cert_shutdown() {
  KeyMaker& state = maker();
  if (!state.running) return;
  state.running = false;
  send(state.loop_end.get(), "", 0, 0);
  if (const int error = pthread_join(*state.thread, nullptr); error != 0)
    LogMessage(kLogCritical, "Failed to join cert_generate thread: %s", strerror(error));
  state.thread.reset();
  state.pool.reset();
  state.reserve_ordered = false;
  state.queue.clear();
  state.handler = {};
  state.loop_end.reset();
  state.thread_end.reset();
}

void cert_generate_key(CertKeyCallback callback) {
  KeyMaker& state = maker();
  if (state.pool) {
    std::string key = std::move(*state.pool);
    state.pool.reset();
    callback(std::move(key));
  } else {
    state.queue.push_back(std::move(callback));
  }
  SendCount(1);
  cert_keep_reserve();
}

bool cert_key_in_reserve() { return maker().pool.has_value(); }

std::string cert_generate_csr(std::string_view user, std::string_view key_text) {
  const std::string name{user};
  LogTrace(kCertSource, "user=%s", name.c_str());
  gnutls_x509_privkey_t raw_key = nullptr;
  gnutls_x509_privkey_init(&raw_key);
  const PrivateKey key{raw_key};
  const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(key_text.data())),
                           static_cast<unsigned>(key_text.size())};
  if (const int result = gnutls_x509_privkey_import(key.get(), &pem, GNUTLS_X509_FMT_PEM); result != 0)
    LogMessage(kLogError, "Error importing private key: %s", gnutls_strerror(result));
  gnutls_x509_crq_t raw_request = nullptr;
  gnutls_x509_crq_init(&raw_request);
  const CertRequest request{raw_request};
  gnutls_x509_crq_set_version(request.get(), 1);
  gnutls_x509_crq_set_dn_by_oid(request.get(), GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                static_cast<unsigned>(name.size()));
  gnutls_x509_crq_set_key(request.get(), key.get());
  gnutls_x509_crq_sign2(request.get(), key.get(), GNUTLS_DIG_SHA1, 0);
  gnutls_datum_t out{};
  gnutls_x509_crq_export2(request.get(), GNUTLS_X509_FMT_PEM, &out);
  return Exported(out);
}

}  // namespace sip
