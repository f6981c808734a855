// One layout of each family, filled with known values, against the bytes that the peers expect. The test
// runs on the board's processor as well, where a field kept in the CPU's own order would come out reversed.
#include <gtest/gtest.h>

#include "lib/qsf/frame.h"
#include "lib/wire/bytes.h"
#include "lib/wire/writer.h"
#include "proto/analog_config.h"
#include "proto/emd/emd.h"
#include "proto/emd/user_data.h"
#include "proto/link/air.h"
#include "proto/link/line_rfp.h"
#include "proto/link/qif.h"
#include "proto/signal/hl_me_resource.h"
#include "proto/signal/mr_statistics.h"
#include "proto/sip_trace.h"

namespace {

// Compares the memory of filled layouts with the expected bytes, both as hex text. Hex dumps a
// whole layout, and Fields joins the expected text from one piece for each field, so a field that
// moves, changes its size or changes its byte order breaks the match. The runs of zeros also pin
// fields that a test leaves unset.
template <wire::Layout T>
std::string Hex(const T& layout) {
  return wire::ToHex(wire::BytesOf(layout));
}

// The fields' bytes in hex, one text for each field; "0*N" stands for N zero bytes.
std::string Fields(std::initializer_list<std::string_view> fields) {
  std::string hex;
  for (std::string_view field : fields) {
    if (field.starts_with("0*")) {
      // Two digits for each byte: "0*5" gives ten zeros.
      hex.append(2 * std::stoul(std::string{field.substr(2)}), '0');
    } else {
      hex.append(field);
    }
  }
  return hex;
}

TEST(Layouts, SignalsAreBigEndian) {
  HlMeResourceAllocateCfm cfm{};
  // 36 bytes of header and 20 of body make 56, the leading 0x38.
  cfm.header.SignalLength = sizeof cfm;
  cfm.header.DstProcessId = 0x11;
  cfm.header.Event = cfm.kEvent;
  cfm.header.SubEvent = cfm.kSubEvent;
  cfm.header.OrgSrcProcessId = 0x22;
  cfm.header.TracePmid = 0x000ABCDE;
  cfm.header.Address = 0x01020304;
  cfm.ppid = 0x1234;
  cfm.lid = 0x00050006;
  cfm.codecs = 8;
  cfm.backplane_address = 0xA0B0C0D0;
  EXPECT_EQ(Hex(cfm), Fields({"00000038", "11", "1a", "41", "0*5", "22", "0*7", "000abcde", "01020304", "0*8",
                              "1234", "0000", "00000000", "00050006", "00000008", "a0b0c0d0"}));

  MediaResourceLoad load{};
  load.uptime = 1;
  load.rtp_received = 0x0102030405060708;
  load.rtp_lost = 10;
  // 1.5 and -2 have exact float forms, 3fc00000 and c0000000, so rounding plays no part.
  load.switch_load = 1.5F;
  load.max_switch_load = -2.0F;
  EXPECT_EQ(Hex(load),
            Fields({"00000001", "0*20", "0102030405060708", "0000000a", "3fc00000", "c0000000", "0*4"}));
  // Reading a field must turn the wire order back into a number, from a copy as well.
  EXPECT_EQ(MediaResourceLoad{load}.max_switch_load, -2.0F);
}

TEST(Layouts, EmdPayloadsAreLittleEndian) {
  // Both orders meet in this layout: the signal header stays big-endian, while the emd length
  // 0x0123 comes out as 2301.
  EmdSignalHead head{};
  head.header.SignalLength = 0x0102;
  head.emd.event = UserDataEvent;
  head.emd.sub_event = 5;
  head.emd.length = 0x0123;
  EXPECT_EQ(Hex(head), Fields({"00000102", "0*32", "22", "05", "2301"}));

  EmdUserRecordHead record{};
  record.user_id = 0x0102;
  record.status = static_cast<DbStatus>(2);
  record.tx_gain = -3;
  record.rx_gain = 4;
  record.info_spec1 = 0x80000001;
  record.data_length = 300;
  EXPECT_EQ(Hex(record), Fields({"0201", "02", "fd", "04", "01000080", "2c01"}));

  // Past the 31st field, the second word of the announcement follows the first.
  wire::Writer out;
  // The value holds bits 0 and 32. The writer adds bit 31 itself, giving the words 0x80000001 and
  // 1, and the reader keeps it, hence the times 3 below for bits 31 and 32.
  WriteInfoSpec(out, BitOf(UserField::kInfoSpec2Follows) << 1 | 1);
  EXPECT_EQ(wire::ToHex(out.view()), Fields({"01000080", "01000000"}));
  wire::Reader in{out.view()};
  EXPECT_EQ(ReadInfoSpec(in), BitOf(UserField::kInfoSpec2Follows) * 3 | 1);
}

TEST(Layouts, LinksAreBigEndian) {
  // The first two words are not set here but come with the type; 0x14 is the 20 bytes of its five
  // words.
  QifHello hello;
  hello.version = 2;
  hello.interface = 5;
  hello.card = 7;
  EXPECT_EQ(Hex(hello), Fields({"00000014", "00000050", "00000002", "00000005", "00000007"}));

  line_rfp::SystemInfo info{};
  info.identity = {1, 2, 3, 4};
  info.rpn = 9;
  info.time_ms = 0x0000018B2C3D4E5F;
  info.rf_flags = 0x8001;
  EXPECT_EQ(Hex(info), Fields({"01020304", "00", "09", "dac0", "0000018b2c3d4e5f", "0*64", "8001"}));

  air::Broadcast broadcast{};
  broadcast.address = 0xBEEF;
  broadcast.discriminator = 3;
  EXPECT_EQ(Hex(broadcast), Fields({"00", "5e", "beef", "03"}));
}

TEST(Layouts, SettingsAndTracesAreBigEndian) {
  AbChannelConfig channel{};
  channel.clip_type = kClipFskV23;
  channel.fsk_clip_seizure = 300;
  channel.dtmf_tx_level_offset = -6;
  channel.cpt_busy_low_freq = 425;
  // Only the first 34 bytes are compared, at two digits each.
  EXPECT_EQ(Hex(channel).substr(0, 2 * 34), Fields({"0003", "012c", "0*6", "fffa", "0*20", "01a9"}));

  SipTraceDatagram datagram{};
  datagram.seconds = 0x01020304;
  datagram.microseconds = 999999;
  datagram.destination.family = 10;
  datagram.source.family = 2;
  // Raw bytes, kept in the order given: 13c4 is port 5060.
  datagram.source.rest = {0x13, 0xC4};
  EXPECT_EQ(Hex(datagram), Fields({"01020304", "000f423f", "000a", "0*26", "0002", "13c4", "0*24"}));
}

}  // namespace
