// NTLM against the published NTLMv2 example, and a registration whose messages an independent NTLM
// implementation checks.
#include "server/sip/auth/ntlm.h"
#include "lib/qcrypt/qcrypt.h"
#include "lib/wire/writer.h"
#include "server/core/text.h"
#include "tests/server/sip/sip_test.h"
#include "tests/support/sandbox.h"

namespace test {
namespace {

using sip::NtlmContext;

constexpr uint32_t kExampleFlags = 0xE28A8233;         // of the published CHALLENGE
// Neither bit is in the example's flags, so the example's own challenge is refused and the tests
// have to add them.
constexpr uint32_t kDatagramAndIdentify = 0x00100040;  // which SIP needs as well
// It is the same in each challenge built here, and the external checker gets it as an argument
// too. Both sides have to use one value, or no response would match.
const Bytes kServerChallenge = *wire::FromHex("0123456789abcdef");
// With both values fixed the output can be compared byte for byte. Tests that do not look at such
// bytes leave the argument out.
const sip::NtlmNonces kExampleNonces{
    .client_challenge = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa},
    .exported_session_key = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55,
                             0x55, 0x55, 0x55}};

// The conversion ends its result with a two-byte terminator, which NTLM fields do not carry, so it
// is cut off. "Domain" gives 12 bytes.
Bytes Utf16(std::string_view text) {
  Bytes units = sip::NtlmAsciiToUtf16le(text);
  units.resize(units.size() - 2);
  return units;
}

// A pair is a 16-bit id, a 16-bit length in bytes and the value, little-endian. Id 2 with "Domain"
// takes 2 + 2 + 12 = 16 bytes.
Bytes AvPair(uint16_t id, ByteView value) {
  wire::Writer pair;
  pair.le16(id).le16(static_cast<uint16_t>(value.size())).bytes(value);
  return pair.ToBytes();
}

// NetBIOS domain "Domain" and computer "Server", as in the example.
Bytes ExampleTargetInfo(ByteView extra = {}) {
  wire::Writer info;
  // The closing 32-bit zero is a pair with id 0 and length 0, which ends the list; extra pairs
  // therefore have to come before it. Without extras the size is 16 + 16 + 4 = 36 bytes.
  info.bytes(AvPair(2, Utf16("Domain"))).bytes(AvPair(1, Utf16("Server"))).bytes(extra).le32(0);
  return info.ToBytes();
}

// The defaults give a challenge that is accepted. A test names just the field it wants to spoil,
// so a refusal can be traced to that field.
struct ChallengeFields {
  uint32_t flags = kExampleFlags | kDatagramAndIdentify;
  Bytes target_info = ExampleTargetInfo();
  // If set, the header claims this offset while the data stays where it is, which makes a header
  // that contradicts the message.
  std::optional<uint32_t> target_info_offset;  // else where it lies
};

// The fixed part is 8 bytes signature, 4 type, 8 target name, 4 flags, 8 challenge, 8 reserved, 8
// TargetInfo and 8 version, 56 in all. Then come the 12 bytes of the name and the TargetInfo, so
// the default message is 56 + 12 + 36 = 104 bytes long.
Bytes Challenge(const ChallengeFields& fields = {}) {
  const Bytes target_name = Utf16("Domain");
  constexpr uint32_t kPayload = 56;
  // By default the TargetInfo follows the name, at 56 + 12 = 68.
  const auto info_offset = fields.target_info_offset.value_or(kPayload + target_name.size());
  wire::Writer message;
  message.chars("NTLMSSP").u8(0).le32(2);
  // Such a field is a length, a maximum length and an offset from the start of the message; the
  // two lengths are equal here.
  message.le16(target_name.size()).le16(target_name.size()).le32(kPayload);
  message.le32(fields.flags).bytes(kServerChallenge).fill(8);
  message.le16(fields.target_info.size()).le16(fields.target_info.size()).le32(info_offset);
  message.bytes(*wire::FromHex("060070170000000f"));  // a version
  Bytes bytes = message.ToBytes();
  // This pins the fixed part to exactly the size that the offsets above were computed with.
  bytes.resize(kPayload);
  bytes.insert(bytes.end(), target_name.begin(), target_name.end());
  bytes.insert(bytes.end(), fields.target_info.begin(), fields.target_info.end());
  return bytes;
}

std::string Hex(ByteView bytes) { return BytesToHexString(bytes); }

TEST(Ntlm, MatchesThePublishedNtlmV2Example) {
  const std::string hash = sip::NtlmOwfV2("Password", "User", "Domain");
  EXPECT_EQ(hash, "0c868a403bfd7a93a3001ef22ef02e3f");
  // The zero is the time, as in the example. The same client challenge and TargetInfo are needed
  // as well, since the proof is calculated over them.
  const sip::NtlmV2Response response = sip::NtlmComputeResponse(
      HexStringToBytes(hash), kServerChallenge, kExampleNonces.client_challenge, 0, ExampleTargetInfo());
  // The first 16 bytes are the proof; what follows is the data it was calculated over.
  EXPECT_EQ(Hex(ByteView{response.nt_challenge_response}.first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(response.session_base_key), "8de40ccadbc14a82f15cb0ad0de95ca3");
  // The last 8 of the 24 bytes are the client challenge itself, hence the run of "aa".
  EXPECT_EQ(Hex(response.lm_challenge_response), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");

  NtlmContext context;
  // The example's own flags lack the two that SIP needs, so nothing is built. The same context is
  // then used for the call that succeeds.
  EXPECT_FALSE(sip::NtlmBuildAuthenticate(context, "User", hash, "", "Domain",
                                          Challenge({.flags = kExampleFlags}), kExampleNonces));
  const auto message =
      sip::NtlmBuildAuthenticate(context, "User", hash, "", "Domain", Challenge(), kExampleNonces);
  ASSERT_TRUE(message);
  // Both keys derive from the exported session key, which is why the nonces had to be fixed for
  // this comparison.
  EXPECT_EQ(Hex(context.client_signing_key), "4788dc861b4782f35d43fd98fe1a2d39");
  EXPECT_EQ(Hex(context.client_sealing_key), "59f600973cc4960a25480a7c196e4c58");

  const size_t target_info_size = ExampleTargetInfo().size();
  // The 160 are 72 for the header, 24 for the LM response, 16 for the proof, 28 before and 4 after
  // the TargetInfo, and 16 for the session key. The names "Domain" and "User" add 2 * (6 + 4) =
  // 20, and the workstation is empty. With 36 bytes of TargetInfo that makes 216.
  ASSERT_EQ(message->size(), 160 + target_info_size + 2 * (6 + 4));
  wire::Reader in{*message};
  EXPECT_EQ(in.fixed_text(8), "NTLMSSP");
  EXPECT_EQ(in.le32(), 3u);
  // This passes over the descriptors of the LM and NT responses, 8 bytes each.
  in.skip(16);
  EXPECT_EQ(in.le16(), 12);  // "Domain"
  in.skip(2);
  // The payload begins right after the 72-byte header with the domain, so the user name lies at 72
  // + 12 = 84.
  EXPECT_EQ(in.le32(), 72u);
  EXPECT_EQ(in.le16(), 8);  // "User"
  in.skip(2);
  EXPECT_EQ(in.le32(), 84u);
  // The descriptors of the workstation and the session key are skipped, which leads to the flags
  // at offset 60.
  in.skip(16);
  // The answer keeps those of the offered flags that the client supports and adds one of its own.
  // Here 0xE29A8273 & 0x62988251 is the whole mask, and with 4 added it is 0x62988255.
  EXPECT_EQ(in.le32(), ((kExampleFlags | kDatagramAndIdentify) & 0x62988251) | 4);
  const ByteView all{*message};
  // The NT response starts after the header, the 20 bytes of names and the 24 bytes of LM
  // response, at 116. It must begin with the proof that was calculated directly above.
  EXPECT_EQ(Hex(all.subspan(72 + 20 + 24, 16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(Hex(all.last(16)), "c5dad2544fc9799094ce1ce90bc9d03e");  // the session key under RC4
}

TEST(Ntlm, RefusesAChallengeThatIsShortForeignOrOutOfBounds) {
  const Bytes good = Challenge();
  Bytes short_one = good;
  // One byte less than the fixed part of 56 bytes.
  short_one.resize(55);
  Bytes foreign = good;
  // Byte 7 is the zero that ends the signature, so the check has to cover all 8 bytes, not just
  // the letters.
  foreign[7] = 'X';
  // In the third case 36 bytes are claimed from offset 100 of a 104-byte message. In the fourth
  // the offset plus 36 wraps to 20 in 32 bits, so a sum of that width would look as if it were in
  // range. The last case clears one required flag and leaves the rest intact.
  const struct {
    const char* name;
    Bytes challenge;
  } kCases[] = {
      {"55 bytes", short_one},
      {"foreign", foreign},
      {"TargetInfo past the end", Challenge({.target_info_offset = static_cast<uint32_t>(good.size() - 4)})},
      {"TargetInfo offset beyond", Challenge({.target_info_offset = 0xFFFFFFF0})},
      {"without NEGOTIATE_KEY_EXCH",
       Challenge({.flags = (kExampleFlags | kDatagramAndIdentify) & ~0x40000000u})},
  };
  for (const auto& [name, challenge] : kCases) {
    NtlmContext context;
    EXPECT_FALSE(sip::NtlmBuildAuthenticate(context, "u", std::string(32, '0'), "", "", challenge)) << name;
  }
  NtlmContext context;
  // The same arguments succeed with the unspoilt challenge, so the refusals above come from the
  // challenge alone.
  EXPECT_TRUE(sip::NtlmBuildAuthenticate(context, "u", std::string(32, '0'), "", "", good));
}

TEST(Ntlm, TakesTheServersTimestampIntoTheResponse) {
  const Bytes time = *wire::FromHex("0090d336b734c301");
  NtlmContext context;
  // The timestamp travels as pair 7 of the TargetInfo. It is expected at 122 in the message: 72
  // for the header, 2 for the user "u", 24 for the LM response, 16 for the proof, and 8 before the
  // time. Domain and workstation are empty and add nothing.
  const auto message = sip::NtlmBuildAuthenticate(
      context, "u", std::string(32, '0'), "", "",
      Challenge({.target_info = ExampleTargetInfo(AvPair(7, time))}), kExampleNonces);
  ASSERT_TRUE(message);
  // NtChallengeResponse: NTProofStr, 1, 1, six zeros, then the timestamp.
  EXPECT_EQ(Hex(ByteView{*message}.subspan(72 + 2 + 24 + 16 + 8, 8)), Hex(time));
}

TEST(Ntlm, SignaturesOfTheTwoSidesDiffer) {
  NtlmContext context;
  ASSERT_TRUE(sip::NtlmBuildAuthenticate(context, "u", std::string(32, '0'), "", "", Challenge()));
  const sip::NtlmSignature signature = sip::NtlmSign(context, "<NTLM><text>");
  // The signature begins with its version, 1, and ends with the sequence number 100 (0x64), both
  // little-endian.
  EXPECT_EQ(Hex(ByteView{signature}.first(4)), "01000000");
  EXPECT_EQ(Hex(ByteView{signature}.last(4)), "64000000");
  // Signing uses the client keys and verifying the server keys, so a message of our own sent back
  // to us does not pass.
  EXPECT_FALSE(sip::NtlmVerify(context, "<NTLM><text>", signature));
  // With both pairs of keys exchanged the context takes the server's part, and now the same
  // signature must verify. Swapping just one pair would leave the signature wrong.
  std::swap(context.client_signing_key, context.server_signing_key);
  std::swap(context.client_sealing_key, context.server_sealing_key);
  EXPECT_TRUE(sip::NtlmVerify(context, "<NTLM><text>", signature));
}

// A registrar that speaks NTLM, and impacket to check what the endpoint sends.
class NtlmRegistration : public SipTest {
 protected:
  // This first 401 names the scheme but brings no gssapi-data, so the endpoint can do no more than
  // start the negotiate step.
  static constexpr char kChallenge[] =
      "WWW-Authenticate: NTLM realm=\"SIP Communications Service\", targetname=\"ocs.example.com\", "
      "version=4\r\n";

  // It plays the second 401, with the CHALLENGE in base64, and returns the next message from the
  // endpoint. An `opaque` is included so that a test can see it come back.
  std::string Challenged(const std::string& request, const Bytes& challenge) {
    Reply(request, "401 Unauthorized",
          "WWW-Authenticate: NTLM realm=\"SIP Communications Service\", targetname=\"ocs.example.com\", "
          "opaque=\"ABCD1234\", gssapi-data=\"" +
              qcrypt_base64_encode(challenge) + "\", version=4\r\n");
    return Next();
  }

  // Checks each message with the server challenge and the password, and prints "ok" for each.
  static std::string Check(const std::vector<std::string>& messages) {
    // The user and domain have to fit the "CORP\alice" that the test configures, and the challenge
    // the one that Challenge() sends. The messages follow as one argument each.
    Command command{
        "/usr/bin/python3",   SourcePath("tests/server/sip/ntlm_check.py"), "Secret12", "alice", "CORP",
        Hex(kServerChallenge)};
    command.insert(command.end(), messages.begin(), messages.end());
    return RunProgram(command).output;
  }
};

TEST_F(NtlmRegistration, RunsTheThreeStepsAndSignsWhatFollows) {
  Boot();
  UserId user = 0;
  {
    // The user has to be added in the context of the database process, and the scope ends before
    // the SIP traffic begins.
    const ProcessScope scope{APP_DB_PROCESS_ID};
    user = db_get_UserId_PPID(AddUser(
        {.local_no = "101", .line_type = kLineSip, .auth_user = "CORP\\alice", .auth_password = "Secret12"}));
  }
  Reply(Await(proxy_), "401 Unauthorized", kChallenge);
  const std::string negotiate = Next();
  // Empty gssapi-data marks the negotiate step: over SIP no NTLM message is sent here, and there
  // is nothing to sign with yet.
  EXPECT_THAT(HeaderOf(negotiate, "Authorization"), HasSubstr("gssapi-data=\"\""));
  EXPECT_THAT(HeaderOf(negotiate, "Authorization"), Not(HasSubstr("response=")));

  const std::string authenticate = Challenged(negotiate, Challenge());
  const std::string credentials = HeaderOf(authenticate, "Authorization");
  // The authenticate request is the first one signed, so counting starts at 1; the two REGISTERs
  // before it do not count.
  EXPECT_THAT(credentials, HasSubstr("cnum=\"1\""));
  EXPECT_THAT(credentials, HasSubstr("opaque=\"ABCD1234\""));
  Reply(authenticate, "200 OK", "Expires: 3600\r\n");
  EXPECT_TRUE(SipUserRegistered(user));

  // A response of ours, and a refresh.
  Send(SipRequest("OPTIONS", kUserUri));
  // Answers are signed as well and draw on the same counter as requests, so this one is number 2
  // and the refresh below number 3.
  const std::string options_ok = Next();
  EXPECT_THAT(options_ok, StartsWith("SIP/2.0 200"));
  EXPECT_THAT(HeaderOf(options_ok, "Authorization"), HasSubstr("cnum=\"2\""));
  // Moving the clock by exactly what is left of the timer brings the refresh without real waiting.
  Advance(GetTimerRemaining(sip::SipEndpointFind(user)->register_timer));
  const std::string refresh = Next();
  EXPECT_THAT(HeaderOf(refresh, "Authorization"), HasSubstr("cnum=\"3\""));
  // The refresh goes on with the keys already agreed, so it has a signature but no new handshake.
  EXPECT_THAT(HeaderOf(refresh, "Authorization"), Not(HasSubstr("gssapi-data")));
  EXPECT_EQ(Check({authenticate, options_ok, refresh}), "ok\nok\nok\n");
}

TEST_F(NtlmRegistration, AChallengeItCannotAnswerGetsNoCredentials) {
  Boot();
  AddSipUser("101", "Secret12");
  Bytes short_one = Challenge();
  short_one.resize(55);
  // The second challenge has its full length but places the TargetInfo at 32767, far behind its
  // end. Each takes a whole round of its own.
  for (const Bytes& challenge : {short_one, Challenge({.target_info_offset = 0x7FFF})}) {
    std::string request = Next();
    // In case nothing has arrived yet, it waits at the proxy's socket for the REGISTER.
    if (request.empty()) request = Await(proxy_);
    // After the first round the scheme is known, and the REGISTER starts with the negotiate step.
    if (!Contains(HeaderOf(request, "Authorization"), "gssapi-data=\"\"")) {
      Reply(request, "401 Unauthorized", kChallenge);
      request = Next();
    }
    const std::string refused = Challenged(request, challenge);
    // The endpoint asks again without any credentials; it does not send a response calculated from
    // bad data.
    EXPECT_EQ(HeaderOf(refused, "Authorization"), "");
    Reply(refused, "403 Forbidden");
    // The 403 ends this attempt. Running the register timer down starts the next one, which the
    // second round of the loop needs.
    Advance(GetTimerRemaining(sip::SipEndpointFind(db_get_UserId_PPID(1))->register_timer));
  }
}

// Over UDP the negotiate step may go out again before the CHALLENGE comes; it stays the negotiate step.
TEST_F(NtlmRegistration, ANegotiateSentAgainIsAnsweredWithTheAuthenticateMessage) {
  Boot();
  AddSipUser("101", "Secret12");
  Reply(Await(proxy_), "401 Unauthorized", kChallenge);
  const std::string negotiate = Next();
  // 500 ms is SIP's first retransmission interval over UDP.
  const std::string again = NextAfter(500ms);
  // An equal CSeq shows that this is the same request again and not a new one.
  EXPECT_EQ(HeaderOf(again, "CSeq"), HeaderOf(negotiate, "CSeq"));
  EXPECT_EQ(HeaderOf(again, "Authorization"), HeaderOf(negotiate, "Authorization"));
  // The challenge still leads to the third step, although the negotiate request has gone out
  // twice.
  const std::string authenticate = Challenged(negotiate, Challenge());
  EXPECT_THAT(HeaderOf(authenticate, "Authorization"), HasSubstr("cnum=\"1\""));
  EXPECT_THAT(HeaderOf(authenticate, "Authorization"), Not(HasSubstr("gssapi-data=\"\"")));
}

// Over UDP a request goes out again as it was sent. Signed anew each time, a retransmission would raise the
// count of credentials until a lossy link gave the request up.
TEST_F(NtlmRegistration, ARetransmissionCarriesTheSignatureItWasSentWith) {
  Boot();
  const UserId user = AddSipUser("101", "Secret12");
  Reply(Await(proxy_), "401 Unauthorized", kChallenge);
  // The inner Next() is the negotiate request, Challenged returns the authenticate request, and
  // that one gets the 200. It used number 1, so the refresh below has number 2.
  Reply(Challenged(Next(), Challenge()), "200 OK", "Expires: 3600\r\n");
  ASSERT_TRUE(SipUserRegistered(user));
  Advance(GetTimerRemaining(sip::SipEndpointFind(user)->register_timer));
  const std::string refresh = Next();
  EXPECT_THAT(HeaderOf(refresh, "Authorization"), HasSubstr("cnum=\"2\""));
  // The intervals double from 500 ms up to SIP's limit of 4 s. The complete text is compared, so a
  // new signature or a raised cnum would show at once.
  for (const std::chrono::milliseconds interval : {500ms, 1000ms, 2000ms, 4000ms, 4000ms, 4000ms})
    EXPECT_EQ(NextAfter(interval), refresh) << interval.count();
  // Six retransmissions have left the count untouched.
  EXPECT_EQ(sip::SipEndpointFind(user)->auth.credential_count, 0);

  Reply(refresh, "200 OK", "Expires: 3600\r\n");
  // So does the answer to a request that comes again.
  const std::string options = SipRequest("OPTIONS", kUserUri);
  const std::string answer = Ask(options);
  EXPECT_THAT(HeaderOf(answer, "Authorization"), HasSubstr("cnum=\"3\""));
  // The same text sent again gets the stored answer, with its old signature and number.
  EXPECT_EQ(Ask(options), answer);
  // This request is built anew, and its answer is number 4. The repeat before it therefore used up
  // no number.
  Send(SipRequest("OPTIONS", kUserUri));
  EXPECT_THAT(HeaderOf(Next(), "Authorization"), HasSubstr("cnum=\"4\""));
}

}  // namespace
}  // namespace test
