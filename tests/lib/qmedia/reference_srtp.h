// libsrtp2 as the other end, with one master key for both directions.
#pragma once

#include <memory>

#include "lib/wire/bytes.h"

namespace test {

class ReferenceSrtp {
 public:
  explicit ReferenceSrtp(ByteView master_key, ByteView mki = {});
  ~ReferenceSrtp();

  // Each gives nothing when libsrtp2 refuses the packet.
  Bytes Protect(Bytes packet);
  Bytes Unprotect(Bytes packet);
  Bytes ProtectRtcp(Bytes packet);
  Bytes UnprotectRtcp(Bytes packet);

 private:
  struct Sessions;
  std::unique_ptr<Sessions> sessions_;
};

}  // namespace test
