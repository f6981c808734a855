// fuzz options: -max_len=4096
// What a handset sends back on the voice path while its firmware goes to it over the air: frames of 10 ms in
// which the data link looks, nibble by nibble, for the handset's replies, and each reply as the sending end
// of the link acts on it, moving its window or sending a block again, beside the frames that it plays. The
// input is a byte that picks the image's length in blocks and the window, then the frames.
#include "lib/qsf/file.h"
#include "lib/qsuota/pp_parser.h"
#include "lib/qsuota/suota_dll.h"
#include "lib/wire/reader.h"

namespace {

constexpr char kImage[] = "/tmp/suota_image";
constexpr uint32_t kDataSize = 16;

// False once the link has ended, as its owner then deletes it.
bool GoesOn(const suota::SuotaDllResource::Outcome& outcome) {
  return !outcome.report || outcome.report->state == SuotaState::kUpdate;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  wire::Reader in{ByteView{data, size}};
  const uint8_t choice = in.u8();
  if (!in.ok()) return 0;
  WriteFile(kImage, std::string(kDataSize * (1 + choice / 8U), 'x'));
  suota::SuotaDllResource link{0, kImage, kDataSize, 1 + choice % 8U};
  if (!GoesOn(link.Start())) return 0;

  suota::pp_parser parser;
  // Each 10 ms the media thread plays a frame to the handset and takes one from it.
  while (!in.empty()) {
    (void)link.NextFrame();
    const ByteView frame = in.bytes(std::min(in.remaining(), sizeof(SuotaFrame)));
    for (const uint8_t byte : frame) {
      for (const int nibble : {byte >> 4, byte & 0x0F}) {
        const std::optional<suota::Reply> reply = parser.Feed(static_cast<uint8_t>(nibble));
        if (!reply) continue;
        const uint32_t block = reply->head.block;
        if (!GoesOn(reply->type == suota::ReplyType::kAck ? link.OnAck(block) : link.OnNack(block))) return 0;
      }
    }
  }
  (void)link.OnTimeout();
  return 0;
}
