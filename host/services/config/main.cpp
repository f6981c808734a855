// config, the command line of the configuration daemon. It ends with 0 only when the daemon has done its
// part.
#include <cstdio>

#include "lib/qsf/blocking_call.h"
#include "lib/qsf/config_protocol.h"
#include "lib/qsf/unix_socket.h"

namespace {

constexpr std::chrono::seconds kTimeout{10};

int Fail(const char* reason) {
  std::fprintf(stderr, "config: %s\n", reason);
  return 1;
}

std::optional<Bytes> Ask(ByteView request, ConfigMessage answer) {
  const Fd daemon = ConnectAbstractSocket(kConfigSocketName, SOCK_STREAM);
  std::optional<Bytes> body;
  if (daemon) body = CallAndWait(daemon.get(), request, answer, kMaxConfigSnapshotLength, kTimeout);
  if (!body) Fail("the configuration daemon does not answer");
  return body;
}

int Change(const ConfigChange& change) {
  if (!IsWellFormed(change)) return Fail("the key is malformed or the value too long");
  const std::optional<Bytes> stored = Ask(EncodeConfigChange(change), CONFIG_CHANGE_cfm);
  if (!stored) return 1;
  return *stored == Bytes{true} ? 0 : Fail("the change could not be written to disk");
}

std::optional<ConfigKeys> FetchKeys() {
  const std::optional<Bytes> snapshot = Ask(MakeFrame(CONFIG_SNAPSHOT_req), CONFIG_SNAPSHOT_cfm);
  if (!snapshot) return std::nullopt;
  return DecodeConfigSnapshot(*snapshot);
}

int Get(const std::string& key) {
  const std::optional<ConfigKeys> keys = FetchKeys();
  if (!keys || !keys->contains(key)) return 1;
  std::puts(keys->at(key).c_str());
  return 0;
}

int List(std::string_view pattern) {
  const std::optional<ConfigKeys> keys = FetchKeys();
  if (!keys) return 1;
  for (const auto& [key, value] : *keys) {
    if (ConfigKeyMatches(pattern, key)) std::printf("%s=%s\n", key.c_str(), value.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view verb = argc > 1 ? argv[1] : "";
  if (verb == "set" && argc == 4) return Change({CONFIG_SET, argv[2], argv[3]});
  if (verb == "default" && argc == 4) return Change({CONFIG_SET_DEFAULT, argv[2], argv[3]});
  if (verb == "unset" && argc == 3) return Change({CONFIG_UNSET, argv[2]});
  if (verb == "get" && argc == 3) return Get(argv[2]);
  if (verb == "list" && argc <= 3) return List(argc == 3 ? argv[2] : "*");
  std::fputs("usage: config set KEY VALUE | default KEY VALUE | unset KEY | get KEY | list [PATTERN]\n",
             stderr);
  return 2;
}
