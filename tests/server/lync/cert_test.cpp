// The key thread and the certificate requests, with openssl as the judge of what they make.
#include "server/sipcall/lync/cert.h"

#include <gmock/gmock.h>

#include "lib/qsf/process.h"
#include "lib/qsf/timer.h"
#include "server/sipcall/lync/lync.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using sip::cert_generate_csr;
using sip::cert_generate_key;
using testing::HasSubstr;
using testing::StartsWith;

constexpr char kDebugKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\nfrom the file\n-----END RSA PRIVATE KEY-----\n";

class Cert : public testing::Test {
 protected:
  ~Cert() override { sip::cert_shutdown(); }

  static bool Loop(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{120};
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QSFRunOnce(10ms);
    }
    return true;
  }
};

TEST_F(Cert, ServesQueuedRequestsInTurnAndThenKeepsOneKeyInReserve) {
  setenv("QGAP_DEBUG", "1", 1);
  WriteFile("privkey.pem", kDebugKey);
  sip::cert_init();
  sip::cert_keep_reserve();
  std::vector<std::string> keys;
  const auto keep = [&](std::string key) { keys.push_back(std::move(key)); };
  cert_generate_key(keep);
  cert_generate_key(keep);
  EXPECT_TRUE(keys.empty());  // the start-up key cannot have come yet
  ASSERT_TRUE(Loop([&] { return keys.size() == 2; }));
  EXPECT_EQ(keys[0], kDebugKey);
  EXPECT_EQ(keys[1], kDebugKey);

  // Each request orders one more key, so once the queue is empty the next key stays in reserve and is taken
  // at once. A request that had to wait is let through before the next is made.
  ASSERT_TRUE(Loop([&] {
    const size_t before = keys.size();
    cert_generate_key(keep);
    if (keys.size() == before + 1) return true;
    return !Loop([&] { return keys.size() == before + 1; });
  }));
  EXPECT_EQ(keys.back(), kDebugKey);
}

// Where no endpoint needs a key at start, none is made until the first is asked for; that one waits for
// its own, and the reserve is kept from then on.
TEST_F(Cert, MakesNoKeyBeforeTheFirstRequestWhenNoneIsWantedAtStart) {
  setenv("QGAP_DEBUG", "1", 1);
  WriteFile("privkey.pem", kDebugKey);  // read at once by the thread, should it make a key
  sip::cert_init();
  for (int pass = 0; pass < 50; ++pass) QSFRunOnce(10ms);
  EXPECT_FALSE(sip::cert_key_in_reserve());

  std::string key;
  cert_generate_key([&](std::string made) { key = std::move(made); });
  EXPECT_TRUE(key.empty());
  ASSERT_TRUE(Loop([&] { return !key.empty(); }));
  EXPECT_EQ(key, kDebugKey);
  EXPECT_TRUE(Loop([] { return sip::cert_key_in_reserve(); }));
}

TEST_F(Cert, MakesA2048BitKeyWhoseRequestOpensslVerifies) {
  setenv("QGAP_DEBUG", "1", 1);  // without the file it makes keys all the same
  sip::cert_init();
  sip::cert_keep_reserve();
  std::string key;
  cert_generate_key([&](std::string made) { key = std::move(made); });
  ASSERT_TRUE(Loop([&] { return !key.empty(); }));
  EXPECT_THAT(key, StartsWith("-----BEGIN RSA PRIVATE KEY-----"));

  const std::string request = cert_generate_csr("alice@example.com", key);
  EXPECT_THAT(request, StartsWith("-----BEGIN NEW CERTIFICATE REQUEST-----"));
  WriteFile("/tmp/request.pem", request);
  const Outcome verified = RunShell("openssl req -in /tmp/request.pem -noout -verify -text 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_THAT(verified.output, HasSubstr("verify OK"));
  EXPECT_THAT(verified.output, HasSubstr("Subject: CN = alice@example.com\n"));
  EXPECT_THAT(verified.output, HasSubstr("Public-Key: (2048 bit)"));
  EXPECT_THAT(verified.output, HasSubstr("Signature Algorithm: sha1WithRSAEncryption"));
  EXPECT_THAT(verified.output, HasSubstr("Version: 1 (0x0)"));

  WriteFile("/tmp/key.pem", key);
  const Outcome same = RunShell(
      "openssl pkey -in /tmp/key.pem -pubout >/tmp/public.pem && "
      "openssl req -in /tmp/request.pem -noout -pubkey | cmp - /tmp/public.pem && echo same");
  EXPECT_THAT(same.output, HasSubstr("same"));
}

}  // namespace
}  // namespace test
