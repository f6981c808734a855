// The STUN agent's record, and what the files of this folder need of each other.
#pragma once

#include "lib/qice/host.h"
#include "lib/qice/stun/message.h"
#include "lib/qice/stun/stun_agent.h"

namespace stun {

// How a transaction ended.
struct Reply {
  enum Kind { kSuccess, kError, kTimeout };

  Kind kind;
  MessageView message;  // not with kTimeout
  SockAddr source;
};
using ReplyHandler = std::function<void(const Reply&)>;

struct stun_transaction {
  enum State { kActive, kSuperseded, kCancelled };

  TransactionId id;
  stun_message request;
  SockAddr destination;
  void* key;
  ReplyHandler on_reply;
  std::chrono::milliseconds rto;
  int retransmissions = 0;
  State state = kActive;
  ice::Timer timer;
};

// The credentials for the relay, and what its challenge added to them.
struct LongTermCredentials {
  std::string username;
  std::string password;
  Bytes nonce;
  std::string realm;
  uint32_t server_version = 0;
  qcrypt::Hmac sha1 = qcrypt_hmac_new(qcrypt::DigestType::kSha1);
  qcrypt::Hmac sha256 = qcrypt_hmac_new(qcrypt::DigestType::kSha256);
};

struct stun_agent {
  void* context;
  Callbacks callbacks;
  IceMode mode = IceMode::kStandard;
  bool classic = false;
  bool hide_version_from_old_peers = false;

  SockAddr* server = nullptr;
  LongTermCredentials credentials;
  MsSequenceBlock sequence;

  std::vector<std::unique_ptr<stun_transaction>> transactions;
  TransactionId last_transaction = 0;
  int depth = 0;               // of Data indications being unwrapped
  stun_message send_wrapping;  // kept, so that relaying media allocates nothing

  qcrypt::Hmac short_term = qcrypt_hmac_new(qcrypt::DigestType::kSha1);
  qcrypt::Digest crc = qcrypt_digest_new(qcrypt::DigestType::kCrc32);
  qcrypt::Digest ms_crc = qcrypt_digest_new(qcrypt::DigestType::kCrc32Ms);

  bool ms_turn() const { return mode == IceMode::kMsTurn; }
};

// What stun_message_finish adds.
struct Protection {
  std::optional<std::string_view> short_term_password;
  bool long_term = false;
  bool fingerprint = true;
  uint32_t peer_version = kImplementationVersion;
};

// transactions.cpp
TransactionId stun_agent_add_transaction(stun_agent& agent, stun_message request, const SockAddr& destination,
                                         std::chrono::milliseconds rto, void* key, ReplyHandler on_reply);
// In the place and under the id of one that has just ended.
void RunTransaction(stun_agent& agent, TransactionId id, stun_message request, const SockAddr& destination,
                    std::chrono::milliseconds rto, void* key, ReplyHandler on_reply);
void HandleAnswer(stun_agent& agent, const MessageView& answer, const SockAddr& source);

// credentials.cpp
void stun_message_finish(stun_agent& agent, stun_message& message, const Protection& protection);
// Checks against the password, or without one against the long-term key.
bool stun_agent_verify_integrity(stun_agent& agent, const MessageView& message,
                                 std::optional<std::string_view> short_term_password);
qcrypt::Digest& FingerprintCrc(stun_agent& agent, uint32_t peer_version);
// Repeats a challenged request as a new transaction, which takes over the reply handler. False when the error
// is final.
bool stun_agent_authenticate_request(stun_agent& agent, stun_transaction& transaction, const Reply& error);

struct ErrorCode {
  int code;
  std::string reason;
};
// Logs a missing one.
std::optional<ErrorCode> ReadErrorCode(const Reply& error);

// binding.cpp
void HandleBindRequest(stun_agent& agent, const MessageView& request, const SockAddr& source, void* key);

}  // namespace stun
