// Who an endpoint is.
#include <algorithm>

#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "server/core/identity.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr size_t kMaxAorLength = 134;
constexpr Uuid kEpidNamespace{0x03, 0xfb, 0xac, 0xfc, 0x73, 0x8a, 0xef, 0x46,
                              0x91, 0xb1, 0xe5, 0xeb, 0xee, 0xab, 0xa4, 0xfe};

// Its first 16 bytes.
Uuid Sha1(std::initializer_list<ByteView> pieces) {
  qcrypt::Digest digest = qcrypt_digest_new(qcrypt::DigestType::kSha1);
  for (const ByteView piece : pieces) qcrypt_digest_update(digest, piece);
  Uuid value;
  qcrypt_digest_final(digest, value);
  return value;
}

// Valid until the database or the endpoint changes.
std::string_view CurrentView(const SipEndpoint& endpoint, DbText (*read)(UserId),
                             std::string SipIdentity::*remembered) {
  const DbText text = read(endpoint.user_id);
  return text && !SipEndpointIsDeleted(endpoint) ? std::string_view{text.c_str()}
                                                 : std::string_view{endpoint.last_identity.*remembered};
}

std::string Current(const SipEndpoint& endpoint, DbText (*read)(UserId),
                    std::string SipIdentity::*remembered) {
  return std::string{CurrentView(endpoint, read, remembered)};
}

// A user without a SIP user name of its own is known by its number.
DbText SipUserNameOrNumber(UserId user) {
  const DbText name = db_get_SipUserNameUtf8(user);
  return name && name.empty() ? db_get_LocalNo(user) : name;
}

}  // namespace

// Each registration remembers it again, mostly as it was: the texts keep their room.
void SipEndpointRememberIdentity(SipEndpoint& endpoint) {
  const UserId user = endpoint.user_id;
  SipIdentity& kept = endpoint.last_identity;
  kept.user_name.assign(SipUserNameOrNumber(user).c_str());
  kept.domain.assign(db_get_SipDomainUtf8(user).c_str());
  kept.auth_user.assign(db_get_SipAuthUserUtf8(user).c_str());
  kept.auth_password.assign(db_get_SipAuthPasswordUtf8(user).c_str());
  kept.uuid.assign(db_get_UUID(user).c_str());
}

std::string SipEndpointGetUserName(const SipEndpoint& endpoint) {
  return Current(endpoint, SipUserNameOrNumber, &SipIdentity::user_name);
}

std::string SipEndpointGetDisplayName(const SipEndpoint& endpoint) {
  return db_get_SipDisplayNameUtf8(endpoint.user_id).str();
}

std::string SipEndpointGetAuthUserName(const SipEndpoint& endpoint) {
  return Current(endpoint, db_get_SipAuthUserUtf8, &SipIdentity::auth_user);
}

std::string SipEndpointGetAuthPassword(const SipEndpoint& endpoint) {
  const std::string own = Current(endpoint, db_get_SipAuthPasswordUtf8, &SipIdentity::auth_password);
  return own.empty() ? Config().auth_password : own;
}

std::string SipEndpointGetDomain(const SipEndpoint& endpoint) {
  const std::string own = Current(endpoint, db_get_SipDomainUtf8, &SipIdentity::domain);
  return own.empty() ? Config().defaultdomain : own;
}

std::string SipEndpointGetAor(const SipEndpoint& endpoint) {
  return Format("%s:%s@%s", SipScheme(), SipEndpointGetUserName(endpoint).c_str(),
                SipEndpointGetDomain(endpoint).c_str())
      .substr(0, kMaxAorLength);
}

std::string SipEndpointGetEpid(SipEndpoint& endpoint) {
  if (!endpoint.epid.empty()) return endpoint.epid;
  const Uuid hash =
      Sha1({wire::AsBytes(SipEndpointGetUserName(endpoint)), wire::AsBytes(SipEndpointGetDomain(endpoint)),
            GetSystemUuid(), db_get_device_IPEI(endpoint.ppid)});
  return endpoint.epid = Format("%llx", static_cast<unsigned long long>(wire::Reader{hash}.be64()));
}

// Lync derives it from the epid: a version-5 UUID whose first three fields are little-endian.
std::string SipEndpointGetInstanceId(SipEndpoint& endpoint) {
  if (!Config().lync_mode) return Current(endpoint, db_get_UUID, &SipIdentity::uuid);
  Uuid id = Sha1({kEpidNamespace, wire::AsBytes(SipEndpointGetEpid(endpoint))});
  std::reverse(id.begin(), id.begin() + 4);
  std::swap(id[4], id[5]);
  std::swap(id[6], id[7]);
  id[6] = (id[6] & 0x0F) | 0x50;
  id[8] = (id[8] & 0x3F) | 0x80;
  return UuidToString(id);
}

void SipEndpointAppendInstanceId(SipEndpoint& endpoint, std::string& text) {
  if (Config().lync_mode) {
    text.append(SipEndpointGetInstanceId(endpoint));
  } else {
    text.append(CurrentView(endpoint, db_get_UUID, &SipIdentity::uuid));
  }
}

SockAddr SipEndpointGetLocalAddress(const SipEndpoint& endpoint) {
  const SipTransport* transport = SipTransportFind(endpoint.register_connection);
  return transport ? transport->local : SipLocalAddress();
}

Address SipEndpointNewFrom(const SipEndpoint& endpoint) {
  return NewAddress(NewUri(SipScheme(), SipEndpointGetUserName(endpoint), SipEndpointGetDomain(endpoint)));
}

std::string SipEndpointGetCallForwardNumber(const SipEndpoint& endpoint) {
  return db_get_CfuNumber(endpoint.user_id).str();
}

std::string SipEndpointGetStandbyText(const SipEndpoint& endpoint) {
  return db_get_StandbyText(endpoint.user_id).str();
}

SignalOf<UserDataWriteReq> NewUserDataWrite(const SipEndpoint& endpoint, uint32_t field_mask,
                                            UserId context) {
  auto write = NewSignal<UserDataWriteReq>();
  write->context = context;
  write->answer_to = PROTOCOL_HANDLER_PROCESS_ID;
  write->record_count = 1;
  write->field_mask = field_mask;
  write->is_utf8 = 1;
  write->user_id = endpoint.user_id;
  return write;
}

}  // namespace sip
