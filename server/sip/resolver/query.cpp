/*
 * Asks the system's resolver for addresses or SRV records and packs the results as raw records,
 * ready to be sent. Addresses come from getaddrinfo, while an SRV question fetches the whole DNS
 * message, which SrvParser then walks section by section in wire order. Both queries block their
 * thread and keep at most ten entries. Failures are reported in the answer's status.
 */
#include "server/sip/resolver/query.h"

#include <netdb.h>
#include <resolv.h>

#include "lib/qsf/log.h"
#include "lib/qsockaddr/sockaddr.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace resolver {
namespace {

constexpr size_t kMaxEntries = 10;
constexpr size_t kMaxMessageSize = 1024;

class SrvParser {
 public:
  explicit SrvParser(ByteView message) : message_(message), in_(message) {}

  Answer Parse() {
    const bool whole = ReadSections();
    // A well-formed message without any SRV record counts as a failure too.
    return {whole && entries_.size() > 0 ? kResolved : kResolveFailed, entries_.ToBytes(), ttl_};
  }

 private:
  bool ReadSections() {
    in_.skip(4);  // id and flags
    const int questions = in_.be16();
    const int answers = in_.be16();
    const int authorities = in_.be16();
    const int additionals = in_.be16();
    for (int i = 0; i < questions; ++i) {
      if (!ReadName(in_, "question")) return false;
      in_.skip(NS_QFIXEDSZ);
    }
    for (int i = 0; i < answers; ++i) {
      if (!ReadAnswer()) return false;
    }
    // A message that was cut to our buffer loses these first, and nothing in them is needed.
    if (message_.size() == kMaxMessageSize) return true;
    return SkipRecords(authorities, "authority") && SkipRecords(additionals, "additional");
  }

  bool ReadAnswer() {
    if (!ReadName(in_, "answer")) return false;
    const unsigned type = in_.be16();
    in_.skip(2);  // class
    ttl_ = std::chrono::seconds{in_.be32()};
    const size_t length = in_.be16();
    // A copy of the reader stays at the record's data while in_ jumps to the next record by the
    // declared length, however much of the data ReadSrv takes.
    wire::Reader data = in_;
    in_.skip(length);
    if (!in_.ok()) return false;
    if (type == ns_t_srv) return ReadSrv(data);
    if (type != ns_t_cname && type != ns_t_a) LogMessage(kLogNotice, "Unknown DNS answer type %u", type);
    return true;
  }

  bool ReadSrv(wire::Reader& data) {
    SrvEntry entry{};
    entry.priority = data.be16();
    entry.weight = data.be16();
    entry.port = data.be16();
    const auto target = ReadName(data, "SRV target");
    if (!target) return false;
    entry.target = *target;
    // Records beyond the tenth are still parsed, so a malformed one fails the answer, but they are
    // not kept.
    if (entries_.size() < kMaxEntries * sizeof(SrvEntry)) entries_.record(entry);
    return true;
  }

  bool SkipRecords(int count, const char* section) {
    for (int i = 0; i < count; ++i) {
      if (!ReadName(in_, section)) return false;
      // The fixed part is ten bytes: type, class, TTL and length. Skipping eight leaves the length
      // to be read, which then tells how much data to skip.
      in_.skip(NS_RRFIXEDSZ - 2);
      in_.skip(in_.be16());
    }
    return true;
  }

  std::optional<std::string> ReadName(wire::Reader& in, const char* what) const {
    char name[NS_MAXDNAME];
    const uint8_t* const start = message_.data();
    // dn_expand returns the bytes that the name takes up at this place, not its expanded length: a
    // compressed name may be a two-byte pointer. It needs the whole message, since such pointers
    // lead back to earlier offsets.
    const int length =
        in.empty() ? -1
                   : dn_expand(start, start + message_.size(), start + in.position(), name, sizeof(name));
    if (length < 0) {
      LogMessage(kLogWarning, "ResolverIOHandler %s dn_expand failed", what);
      return std::nullopt;
    }
    in.skip(length);
    return name;
  }

  ByteView message_;
  wire::Reader in_;
  wire::Writer entries_;
  std::chrono::seconds ttl_{};
};

}  // namespace

Answer QueryAddresses(const std::string& name) {
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  const addrinfo hints{.ai_flags = AI_ADDRCONFIG,
                       .ai_family = q_sockaddr_local().is_ipv6() ? AF_UNSPEC : AF_INET,
                       .ai_socktype = SOCK_DGRAM};
  addrinfo* found = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (status != 0) return {.status = status};

  wire::Writer entries;
  for (const addrinfo* next = found; next && entries.size() < kMaxEntries * sizeof(SockAddr);
       next = next->ai_next)
    entries.record(SockAddr::FromNative(next->ai_addr));
  freeaddrinfo(found);
  return {.status = kResolved, .entries = entries.ToBytes()};
}

Answer QuerySrv(const std::string& name) {
  Octets<kMaxMessageSize> message;
  const int length = res_search(name.c_str(), ns_c_in, ns_t_srv, message.data(), message.size());
  // Covers the -1 of a failed search as well as a reply too short for the DNS header; the default
  // Answer is a failure.
  if (length < NS_HFIXEDSZ) return {};
  // The length is that of the whole answer, however little of it the buffer took.
  return ParseSrvAnswer(ByteView{message}.first(std::min<size_t>(length, message.size())));
}

Answer ParseSrvAnswer(ByteView message) { return SrvParser{message}.Parse(); }

}  // namespace resolver
