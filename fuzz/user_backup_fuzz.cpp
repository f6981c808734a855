// fuzz options: -max_len=8192
// A restore of the user database: an uploaded backup archive, sent in blocks to the database as the web
// manager sends it, checked, unpacked, weighed as the tables weigh a user, and stored in place of the files.
//
// The input is a byte of settings, then the archive. Unless the settings say that the archive stands as it
// is, it is the signature and records {u8 file, be16 place, u8 element count, elements {be16 tag, u8 length,
// data}} (the records' checksums are the writer's business), and a digest is put behind it, a sound one or,
// where the settings ask, a spoiled one.
#include "fuzz/support/server.h"
#include "fuzz/support/tag_files.h"
#include "lib/qcrypt/qcrypt.h"
#include "lib/wire/writer.h"
#include "proto/emd/message.h"
#include "proto/emd/user_data.h"
#include "server/db/tables.h"

namespace {

constexpr uint8_t kAsItIs = 0x01;
constexpr uint8_t kSpoiledDigest = 0x02;
constexpr std::string_view kSignature = "DECT users 1\n";

constexpr EmdOrigin kClient{.process = WEB_MANAGEMENT_PROCESS_ID, .shelf = kMasterShelf, .port = 3};

void Send(EmdSubEvent sub_event, ByteView payload) {
  Signal signal = NewEmdSignal(UserDataEvent, sub_event, payload);
  SetOrigin(signal, kClient);
  SendSignal(std::move(signal), APP_DB_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_TO_APP_DB);
  fuzz::Settle();
}

uint8_t SumOf(ByteView bytes) {
  uint8_t sum = 0;
  for (const uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  return sum;
}

Bytes Archive(wire::Reader& in, uint8_t settings) {
  if (settings & kAsItIs) return wire::ToBytes(in.rest());
  wire::Writer out;
  out.chars(kSignature);
  for (uint8_t count = in.u8(); count > 0; --count) {
    const uint8_t file = in.u8();
    uint16_t place = 0;
    const std::optional<TagRecord> record = fuzz::NextTagRecord(in, db::kPlaces, place);
    if (!record) break;
    const Bytes encoded = EncodeTagRecord(*record);
    out.u8(file).be16(place).be16(static_cast<uint16_t>(encoded.size())).bytes(encoded);
  }
  qcrypt::Digest digest = qcrypt_digest_new(qcrypt::DigestType::kSha256);
  qcrypt_digest_update(digest, out.view());
  Bytes value(qcrypt::kSha256Size);
  qcrypt_digest_final(digest, value);
  if (settings & kSpoiledDigest) value[0] ^= 1;
  return out.bytes(value).ToBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartServerProcesses({APP_DB_PROCESS_ID, SCM_PROCESS_ID});

  wire::Reader in{ByteView{data, size}};
  const uint8_t settings = in.u8();
  if (!in.ok()) return 0;
  const Bytes archive = Archive(in, settings);

  Send(EMD_USER_RESTORE_req, {});
  uint8_t sum = 0;
  for (ByteView rest{archive}; !rest.empty();) {
    const ByteView block = rest.first(std::min(rest.size(), kMaxUserBlockData));
    rest = rest.subspan(block.size());
    Send(EMD_USER_BLOCK_ind, wire::Writer{}.u8(SumOf(block)).bytes(block).view());
    sum = static_cast<uint8_t>(sum + SumOf(block));
  }
  const uint8_t closing[] = {sum};
  Send(EMD_USER_BLOCK_ind, closing);
  return 0;
}
