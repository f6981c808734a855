// The crypto library against published vectors.
#include "lib/qcrypt/qcrypt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "lib/wire/fields.h"

namespace {

using qcrypt::CipherType;
using qcrypt::DigestType;

// value() throws on text that does not parse, so a mistyped vector stops the test instead of being
// compared.
Bytes Hex(std::string_view text) { return wire::FromHex(text).value(); }

TEST(Digest, GivesThePublishedValuesWhenFedInPiecesAndReused) {
  const struct {
    DigestType type;
    std::string_view input;
    std::string_view value;
  } kCases[] = {
      {DigestType::kMd5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestType::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestType::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestType::kCrc32, "123456789", "cbf43926"},
      {DigestType::kCrc16, "123456789", "bb3d"},
      // This byte reads the one table entry in which the two differ.
      {DigestType::kCrc32, "\xA5", "74beb8ea"},
      {DigestType::kCrc32Ms, "\xA5", "f7bbe8ea"},
  };
  for (const auto& [type, input, expected] : kCases) {
    auto digest = qcrypt_digest_new(type);
    // The second round uses the same object after qcrypt_digest_init, so anything left over from
    // the first would change the value.
    for (int round = 0; round < 2; ++round) {
      qcrypt_digest_update(digest, input.substr(0, 1));
      // For an input of one byte this piece is empty, which must leave the digest as it is.
      qcrypt_digest_update(digest, input.substr(1));
      Bytes value(64);
      // The buffer is larger than any of these digests. The returned length cuts it, to 2 bytes
      // for CRC-16 and 32 for SHA-256.
      value.resize(qcrypt_digest_final(digest, value));
      EXPECT_EQ(wire::ToHex(value), expected);
      qcrypt_digest_init(digest);
    }
    // The same two pieces in a single call, with no digest object to keep.
    const qcrypt::Input pieces[] = {wire::AsBytes(input.substr(0, 1)), wire::AsBytes(input.substr(1))};
    Bytes value(64);
    value.resize(qcrypt_digest_message(type, pieces, value));
    EXPECT_EQ(wire::ToHex(value), expected);
  }
  // A type without a digest gives a null object here, and a length of 0 from the call for whole
  // messages.
  EXPECT_FALSE(qcrypt_digest_new(static_cast<DigestType>(6)));
  Bytes value(64);
  EXPECT_EQ(qcrypt_digest_message(static_cast<DigestType>(6), {}, value), 0U);
}

// Long inputs go eight bytes at a time: the CRCs must still be those of the bit-by-bit definition, and
// MS-TURN's must still read its wrong entry wherever the byte comes.
TEST(Digest, CrcsOfLongInputsInUnevenPieces) {
  // The definition for reflected CRCs: each byte enters at the low end and the register shifts
  // right eight times. `inversion` is both the start value and the final XOR. A 16-bit polynomial
  // works in the same 32-bit register, as nothing ever sets the upper half.
  const auto bit_by_bit = [](ByteView bytes, uint32_t polynomial, uint32_t inversion) {
    uint32_t crc = inversion;
    for (const uint8_t byte : bytes) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? polynomial : 0);
    }
    return crc ^ inversion;
  };
  Bytes input(1000);
  uint32_t seed = 12345;
  // A fixed seed gives the same bytes in each run. The unsigned product may wrap, and bits 16 to
  // 23 of the state become the byte.
  for (uint8_t& byte : input) byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  const auto crc_of = [&](DigestType type) {
    auto digest = qcrypt_digest_new(type);
    // The pieces go 1, 4, 13, 11, 5, 16 and so on, from 1 to 29 bytes and never empty, so the
    // updates start at many offsets. `at` moves on before `piece` changes, and min() cuts the last
    // piece to what is left.
    for (size_t at = 0, piece = 1; at < input.size(); at += piece, piece = piece * 3 % 29 + 1)
      qcrypt_digest_update(digest, ByteView{input}.subspan(at, std::min(piece, input.size() - at)));
    Bytes value(4);
    value.resize(qcrypt_digest_final(digest, value));
    uint32_t number = 0;
    // The digest comes with its high byte first, 4 bytes or 2, and is put together into a number
    // of either width.
    for (const uint8_t byte : value) number = number << 8 | byte;
    return number;
  };
  EXPECT_EQ(crc_of(DigestType::kCrc32), bit_by_bit(input, 0xEDB88320, 0xFFFFFFFF));
  EXPECT_EQ(crc_of(DigestType::kCrc16), bit_by_bit(input, 0xA001, 0));
  // The wrong entry is read where a byte meets the CRC's low byte at 0x5A.
  const uint32_t ms = crc_of(DigestType::kCrc32Ms);
  // Shows that this input does reach the differing entry; otherwise the comparison below would
  // prove nothing about it.
  EXPECT_NE(ms, crc_of(DigestType::kCrc32));
  uint32_t crc = 0xFFFFFFFF;
  for (const uint8_t byte : input) {
    const uint8_t index = (crc ^ byte) & 0xFF;
    uint32_t entry = index;
    for (int bit = 0; bit < 8; ++bit) entry = (entry >> 1) ^ (entry & 1 ? 0xEDB88320 : 0);
    // For example, the byte 0xA5 at the start meets 0xFF and gives index 0x5A. Then 0x08BBE8EA ^
    // 0x00FFFFFF = 0x08441715, which inverts to 0xF7BBE8EA, the value in the table of the test
    // above.
    crc = (index == 0x5A ? 0x08BBE8EA : entry) ^ (crc >> 8);
  }
  EXPECT_EQ(ms, crc ^ 0xFFFFFFFF);
}

// RFC 2202 and RFC 4231.
TEST(Hmac, GivesThePublishedValuesAgainAfterARestart) {
  // Used with keys of 80 and 131 bytes. Both exceed the 64-byte block, so HMAC replaces the key by
  // its digest.
  constexpr std::string_view kLongKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  const struct {
    DigestType type;
    Bytes key;
    std::string_view input;
    std::string_view mac;
  } kCases[] = {
      {DigestType::kSha1, Bytes(20, 0x0B), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {DigestType::kSha1, Bytes(20, 0x0C), "Test With Truncation", "4c1a03424b55e07fe7f27be1"},
      {DigestType::kSha1, Bytes(80, 0xAA), kLongKeyText, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {DigestType::kSha256, Bytes(131, 0xAA), kLongKeyText,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& [type, key, input, expected] : kCases) {
    auto hmac = qcrypt_hmac_new(type, key);
    for (int round = 0; round < 2; ++round) {
      qcrypt_hmac_update(hmac, wire::AsBytes(input));
      // The buffer's size asks for the length of the MAC: 24 hex digits make 12 bytes, so the
      // truncation case gets the first 12 of SHA-1's 20.
      Bytes mac(expected.size() / 2);
      qcrypt_hmac_final(hmac, mac);
      EXPECT_EQ(wire::ToHex(mac), expected);
      // Starts a new message under the key already set, which the second round relies on.
      qcrypt_hmac_start(hmac);
    }
  }
}

// A message in pieces, small ones gathered and large ones fed whole, has the MAC of the message in one.
TEST(Hmac, GivesTheMacOfAMessageInPiecesAsOfTheWhole) {
  Bytes message(1500);
  // As 7 is odd, the bytes repeat only after 256, so a piece misplaced by less than that would
  // change the MAC.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  const ByteView whole{message};
  // Each list holds offsets, not lengths. {0, 12, 12, 172, 176} gives pieces of 0, 12, 0, 160, 4
  // and 1324 bytes, so empty pieces occur at the front and in the middle.
  const std::vector<std::vector<size_t>> kCuts = {{},         {12, 172},   {0, 12, 12, 172, 176}, {12, 600},
                                                  {500, 520}, {511, 1023}, {1, 2, 3, 1499}};
  for (const DigestType type : {DigestType::kSha1, DigestType::kSha256, DigestType::kMd5}) {
    auto hmac = qcrypt_hmac_new(type, Hex("0b0b0b0b"));
    Bytes expected(32), mac(32);
    qcrypt_hmac_update(hmac, whole);
    // No restart follows this: the calls of qcrypt_hmac_message below must begin anew by
    // themselves, each after another message.
    expected.resize(qcrypt_hmac_final(hmac, expected));
    for (const auto& cuts : kCuts) {
      std::vector<ByteView> pieces;
      size_t from = 0;
      for (const size_t to : cuts) pieces.push_back(whole.subspan(from, to - from)), from = to;
      pieces.push_back(whole.subspan(from));
      // Only six pieces are passed on below. A list of more than five cuts would lose its tail, so
      // it stops the test here.
      ASSERT_LE(pieces.size(), 6u);
      Bytes cut_mac(10);
      const auto message_mac = [&](Bytes& into) {
        // The braced list has a fixed length, so places beyond the last piece are filled with
        // empty views.
        const auto p = [&](size_t i) { return i < pieces.size() ? pieces[i] : ByteView{}; };
        return qcrypt_hmac_message(hmac, {p(0), p(1), p(2), p(3), p(4), p(5)}, into);
      };
      // Back to full size, since the last turn cut it to the digest's length and the buffer's size
      // limits what is written.
      mac.resize(32);
      mac.resize(message_mac(mac));
      EXPECT_EQ(wire::ToHex(mac), wire::ToHex(expected)) << pieces.size() << " pieces";
      // A buffer of 10 bytes gets the first 10 of the same MAC, and the return value says so.
      EXPECT_EQ(message_mac(cut_mac), 10u);
      EXPECT_EQ(wire::ToHex(cut_mac), wire::ToHex(ByteView{expected}.first(10)));
    }
  }
  // Messages of a few blocks, whose padding ends a block or needs one more, in three pieces that lie one
  // behind the other, as a packet's in one buffer, in three copies apart, and with only the first two
  // together (a packet and its roll-over counter), where the hash stops in place within the second.
  for (const size_t size : {0, 1, 55, 56, 63, 64, 119, 120, 176, 511, 512, 513, 600}) {
    // SHA-1 ends a message with at least 9 bytes of padding and length: 55 + 9 fills a block of
    // 64, while 56 runs into another.
    auto hmac = qcrypt_hmac_new(DigestType::kSha1, Hex("0b0b0b0b"));
    Bytes expected(20), mac(20);
    qcrypt_hmac_update(hmac, whole.first(size));
    qcrypt_hmac_final(hmac, expected);
    // Thirds rounded down, with the remainder in c: 176 gives 58, 58 and 60 bytes, and 1 gives two
    // empty pieces and one byte.
    const ByteView a = whole.first(size / 3), b = whole.subspan(size / 3, size / 3),
                   c = whole.subspan(2 * (size / 3), size - 2 * (size / 3));
    qcrypt_hmac_message(hmac, {a, b, c}, mac);
    EXPECT_EQ(wire::ToHex(mac), wire::ToHex(expected)) << size << " bytes together";
    const Bytes apart[] = {wire::ToBytes(a), wire::ToBytes(b), wire::ToBytes(c)};
    qcrypt_hmac_message(hmac, {apart[0], apart[1], apart[2]}, mac);
    EXPECT_EQ(wire::ToHex(mac), wire::ToHex(expected)) << size << " bytes apart";
    qcrypt_hmac_message(hmac, {a, b, apart[2]}, mac);
    EXPECT_EQ(wire::ToHex(mac), wire::ToHex(expected)) << size << " bytes, the last apart";
  }
  auto hmac = qcrypt_hmac_new(DigestType::kSha1, Bytes(20, 0x0B));
  Bytes mac(20);
  // An empty piece between two others must change nothing: this is the first published case again.
  qcrypt_hmac_message(hmac, {wire::AsBytes("Hi "), {}, wire::AsBytes("There")}, mac);
  EXPECT_EQ(wire::ToHex(mac), "b617318655057264e28bc0b6fb378c8ef146be00");
}

// FIPS 197 and RFC 3713.
TEST(Cipher, EncryptsThePublishedBlocksInPlace) {
  const struct {
    CipherType type;
    std::string_view key, plain, encrypted;
  } kCases[] = {
      {CipherType::kAes, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {CipherType::kAes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
      {CipherType::kCamellia, "0123456789abcdeffedcba9876543210", "0123456789abcdeffedcba9876543210",
       "67673138549669730857065648eabe43"},
  };
  for (const auto& [type, key, plain, encrypted] : kCases) {
    auto cipher = qcrypt_cipher_new(type);
    // A key of 15 bytes is refused, and the cipher must still take a proper one afterwards.
    EXPECT_FALSE(qcrypt_cipher_set_encrypt_key(cipher, Bytes(15)));
    ASSERT_TRUE(qcrypt_cipher_set_encrypt_key(cipher, Hex(key)));
    Octets<16> block;
    wire::CopyBytes(Hex(plain), block);
    // Input and output are the same block, so the cipher may not write any of it before it has
    // read it all.
    qcrypt_cipher_encrypt(cipher, block, block);
    EXPECT_EQ(wire::ToHex(block), encrypted);
  }
  EXPECT_FALSE(qcrypt_cipher_new(static_cast<CipherType>(2)));
}

// RFC 3711, B.2: the first two blocks and the last of 65282, here cut short by three bytes.
TEST(Cipher, CounterModeGivesThePublishedKeyStream) {
  auto cipher = qcrypt_cipher_new(CipherType::kAes);
  qcrypt_cipher_set_encrypt_key(cipher, Hex("2b3f4c92420bce57e3989dce43c2c7c5"));
  Octets<16> iv;
  wire::CopyBytes(Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd0000"), iv);
  // Counter mode XORs the key stream onto the data, so zeros come out as the key stream itself.
  // The 1044509 bytes leave 13 in the last block, whose counter ends in 0xFF01.
  const Bytes zeros(65282 * 16 - 3);

  Bytes data = zeros;
  qcrypt_cipher_ctr(cipher, iv, data);
  EXPECT_EQ(wire::ToHex(ByteView{data}.first(32)),
            "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab");
  EXPECT_EQ(wire::ToHex(ByteView{data}.last(13)), "6a2cc3787889374fbeb4c81b17");
  // The same stream again restores the zeros. This holds only if the first call left `iv` as it
  // was.
  qcrypt_cipher_ctr(cipher, iv, data);
  EXPECT_TRUE(data == zeros);
}

// From counters whose last byte, lower word or whole block wraps within a packet or between the chunks
// of a long one, the key stream is that of the counter blocks encrypted one by one.
TEST(Cipher, CounterModeCountsThroughEveryCarry) {
  auto cipher = qcrypt_cipher_new(CipherType::kAes);
  qcrypt_cipher_set_encrypt_key(cipher, Hex("2b3f4c92420bce57e3989dce43c2c7c5"));
  // From a last byte of 0xF6, 160 bytes use the ten counters up to 0xFF and need no carry; the
  // 161st byte needs one. From 0xE8 the carry comes after 24 blocks, inside the 1000 bytes. The
  // block of all 0xFF wraps to zero after its first 16 bytes.
  const struct {
    std::string_view iv;
    size_t size;
  } kCases[] = {
      {"f0f1f2f3f4f5f6f7f8f9fafbfcfd0000", 160}, {"f0f1f2f3f4f5f6f7f8f9fafbfcfd00f6", 160},
      {"f0f1f2f3f4f5f6f7f8f9fafbfcfd00f6", 161}, {"f0f1f2f3f4f5f6f7fffffffffffffffe", 100},
      {"ffffffffffffffffffffffffffffffff", 40},  {"f0f1f2f3f4f5f6f7f8f9fafbfcfd00e8", 1000},
      {"f0f1f2f3f4f5f6f7f8f9fafbfcfd0001", 5},
  };
  for (const auto& [iv_text, size] : kCases) {
    Octets<16> iv;
    wire::CopyBytes(Hex(iv_text), iv);
    Bytes expected(size);
    Octets<16> counter = iv;
    for (size_t at = 0; at < size; at += 16) {
      Octets<16> stream;
      qcrypt_cipher_encrypt(cipher, counter, stream);
      std::copy_n(stream.begin(), std::min<size_t>(16, size - at), expected.begin() + at);
      // Adds one to the counter as a big-endian number. The loop goes on to the byte before only
      // while a byte wraps to 0, and ends at the first byte, so the whole block can wrap.
      for (size_t i = 16; i-- > 0 && ++counter[i] == 0;) {
      }
    }
    Bytes data(size);
    qcrypt_cipher_ctr(cipher, iv, data);
    EXPECT_EQ(wire::ToHex(data), wire::ToHex(expected)) << iv_text << ", " << size << " bytes";
  }
}

TEST(Base64, CodesThePublishedTextsAndRefusesOthers) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF", "+/8="}};
  for (const auto& [plain, coded] : kCases) {
    EXPECT_EQ(qcrypt_base64_encode(wire::AsBytes(plain)), coded);
    EXPECT_EQ(wire::AsText(qcrypt_base64_decode(coded)), plain);
  }
  // Blanks, tabs and line ends are skipped wherever they stand, even before the padding.
  EXPECT_EQ(wire::AsText(qcrypt_base64_decode(" Zm9v\r\nYg\t==\n")), "foob");
  // A foreign character, text after the padding, and a lone last character, whose six bits make no
  // byte. The result is empty, not the part that was read before the error.
  for (const char* bad : {"Zm9v-", "Zg==Zg==", "Zm9vY"})
    EXPECT_TRUE(qcrypt_base64_decode(bad).empty()) << bad;
}

TEST(Random, FillsTheWholeBufferAnewEachTime) {
  Bytes first(1000), second(1000);
  ASSERT_EQ(qcrypt_random_bytes(first), 0);
  ASSERT_EQ(qcrypt_random_bytes(second), 0);
  // Both buffers start as zeros, so a fill that stopped short would leave equal tails. Two random
  // tails of 16 bytes are equal once in 2^128.
  EXPECT_NE(wire::ToHex(ByteView{first}.last(16)), wire::ToHex(ByteView{second}.last(16)));
}

}  // namespace
