// configd, the configuration daemon on a PC: it keeps the keys on disk and tells every program of each
// change.
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/services/configd/key_file.h"
#include "host/services/configd/system_keys.h"
#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/process.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "lib/qsf/unix_socket.h"
#include "lib/qsockaddr/socket.h"

namespace configd {
namespace {

constexpr size_t kMaxRequestLength = sizeof(FrameHeader) + kMaxConfigEntryLength + 2;

// While the disk is full, or the folder cannot be written, the keys are held and tried again so often.
constexpr auto kStoreRetry = 10s;

// The keys of a damaged file: the copy of the last whole write, else what can be read of either, the
// damaged file's own keys being the newer.
ConfigKeys RecoverKeys(const std::string& damaged) {
  const std::string copy = ReadFile(kKeyFileCopy).value_or("");
  if (std::optional<ConfigKeys> keys = ParseKeyFile(copy)) {
    LogMessage(kLogError, "The keys are read from %s, the last whole copy", kKeyFileCopy.c_str());
    return std::move(*keys);
  }
  ConfigKeys keys = ReadableKeys(damaged);
  keys.merge(ReadableKeys(copy));
  LogMessage(kLogError, "No whole copy of the keys: the %zu that could be read are kept", keys.size());
  return keys;
}

// Nothing when the file can be neither read nor put aside: starting empty would overwrite it.
std::optional<ConfigKeys> LoadKeys() {
  if (!FileExists(kKeyFile)) return ConfigKeys{};
  const std::optional<std::string> text = ReadFile(kKeyFile);
  if (!text) return std::nullopt;
  if (std::optional<ConfigKeys> keys = ParseKeyFile(*text)) return keys;

  const std::string aside = kKeyFile + FormatLocalTime(".damaged-%Y%m%d-%H%M%S", GetTime());
  if (std::rename(kKeyFile.c_str(), aside.c_str()) != 0) return std::nullopt;
  LogMessage(kLogCritical, "%s is damaged; it is kept as %s", kKeyFile.c_str(), aside.c_str());
  return RecoverKeys(*text);
}

// An abstract socket has no file mode to keep other users away from the passwords.
bool IsOwnUser(int socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

class Daemon {
 public:
  Daemon(Fd listener, ConfigKeys keys) : keys_(std::move(keys)), listener_(std::move(listener)) {
    RefreshSystemKeys(keys_);
    Store();
  }

 private:
  struct Client {
    Stream stream;
    bool has_mirror = false;
    size_t unconfirmed = 0;
    size_t awaiting_disk = 0;  // questions whether all is stored, answered once it is
  };

  void Accept();
  void OnFrame(Client& client, const Frame& frame);
  void OnChange(Client& writer, const ConfigChange& change);
  void Store();

  ConfigKeys keys_;
  bool is_stored_ = false;
  bool is_failing_ = false;
  Timer store_again_ = NewTimeout([this] { Store(); });
  std::map<uint64_t, Client> clients_;
  uint64_t last_client_ = 0;
  Fd listener_;
  IoHandler on_connection_ = RegisterIOHandler(
      listener_.get(), EPOLLIN, [this](uint32_t) { Accept(); }, "listener");
};

void Daemon::Accept() {
  Fd socket = AcceptConnection(listener_);
  if (!socket || !IsOwnUser(socket.get())) return;
  const uint64_t id = ++last_client_;
  Client& client = clients_[id];
  const auto on_frame = [this, &client](const Frame& frame) { OnFrame(client, frame); };
  const auto on_too_long = [](uint32_t length) {
    LogMessage(kLogError, "Refused a request of %u bytes", length);
  };
  client.stream = Stream{std::move(socket),
                         {.name = "client",
                          .on_data = ReceiveFrames(kMaxRequestLength, on_frame, on_too_long),
                          .on_end = [this, id](StreamEnd) { clients_.erase(id); },
                          .max_queued = kMaxConfigSnapshotLength}};
}

void Daemon::OnFrame(Client& client, const Frame& frame) {
  if (frame.type == CONFIG_SNAPSHOT_req) {
    client.has_mirror = true;
    client.stream.Send(EncodeConfigSnapshot(keys_));
  } else if (frame.type == CONFIG_STORED_req) {
    ++client.awaiting_disk;
    Store();
  } else if (const std::optional<ConfigChange> change = DecodeConfigChange(frame)) {
    OnChange(client, *change);
  } else {
    LogMessage(kLogError, "Dropped a bad request of type %u", frame.type);
  }
}

void Daemon::OnChange(Client& writer, const ConfigChange& change) {
  if (ApplyConfigChange(keys_, change)) {
    is_stored_ = false;
    // A client lays its unconfirmed writes over what it is told, so it must first learn which came before.
    const auto awaits_confirmation = [&](const auto& entry) {
      return &entry.second != &writer && entry.second.unconfirmed > 0;
    };
    if (std::any_of(clients_.begin(), clients_.end(), awaits_confirmation)) Store();
    const Bytes news = EncodeConfigChange(change);
    for (auto& [id, client] : clients_) {
      if (&client != &writer && client.has_mirror) client.stream.Send(news);
    }
  }
  // A burst of changes is written to disk once.
  if (writer.unconfirmed++ == 0) RunOnLoop([this] { Store(); });
}

void Daemon::Store() {
  if (!is_stored_) {
    const std::string file = FormatKeyFile(keys_);
    is_stored_ = MakeDirectories(kKeyFileFolder) && ReplaceFile(kKeyFile, file, kSecretFile) &&
                 ReplaceFile(kKeyFileCopy, file, kSecretFile);
    if (!is_stored_ && !is_failing_)
      LogMessage(kLogCritical, "Cannot write %s: %s", kKeyFile.c_str(), std::strerror(errno));
    if (is_stored_ && is_failing_) LogMessage(kLogNotice, "%s is written again", kKeyFile.c_str());
    is_failing_ = !is_stored_;
    if (is_failing_ && !IsTimerRunning(store_again_)) StartTimer(store_again_, kStoreRetry);
  }
  const Bytes confirmation = MakeFrame(CONFIG_CHANGE_cfm, Bytes{is_stored_});
  for (auto& [id, client] : clients_) {
    for (; client.unconfirmed > 0; --client.unconfirmed) client.stream.Send(confirmation);
    for (; is_stored_ && client.awaiting_disk > 0; --client.awaiting_disk)
      client.stream.Send(MakeFrame(CONFIG_STORED_cfm));
  }
}

}  // namespace
}  // namespace configd

int main() {
  QSFInit("configd");
  Fd listener = BindAbstractSocket(kConfigSocketName, SOCK_STREAM);
  std::optional<ConfigKeys> keys = listener ? configd::LoadKeys() : std::nullopt;
  if (!keys) {
    LogMessage(kLogCritical, "Cannot %s: %s", listener ? "read the keys" : "listen", std::strerror(errno));
    return 1;
  }
  configd::Daemon daemon{std::move(listener), std::move(*keys)};
  return QSFMain();
}
