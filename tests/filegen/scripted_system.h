// A small system for the generator to run against: one shelf, three users, an IP base station that hands
// over badly, some traffic, the walks' answers of ScriptWalkedSettings and the hardware of ScriptHardware.
#pragma once

#include "tests/filegen/scripted_hardware.h"
#include "tests/filegen/scripted_run.h"

namespace test {

// Registers canned answers that together let a whole run go through. ScriptSystem first takes the
// walks' answers, then adds its own for installation data, traces and statistics, and ends with
// the hardware. A later registration for the same request replaces the earlier one, so a test
// changes a part by running its own script after ScriptSystem. Many answers repeat the shelf,
// station or kind from the request.
constexpr uint16_t kHighestPpid = 3;

inline Bytes Le32s(std::initializer_list<uint32_t> words) {
  wire::Writer out;
  for (const uint32_t word : words) out.le32(word);
  return out.ToBytes();
}

// The responders keep the two pointers and not the text, so both strings must live as long as the
// run; literals do.
inline void ScriptSystem(ScriptedRun& run, const char* company = "A.B (x)",
                         const char* address = "Main Street 1") {
  ScriptWalkedSettings(run);
  // ScriptHardware replaces this one at the end of the function, with the same values for the
  // default single shelf.
  run.responders[SystemOptionsEvent << 8 | 0x90] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0x91, wire::Writer{}.u8(1).le16(kHighestPpid).ToBytes()}};
  };
  run.responders[InstallationInfoEvent << 8 | 0x20] = [=](EmdSubEvent, ByteView) {
    wire::Writer out;
    for (const char* text : {company, address, "1234", "Town", "", "Land", "Ann"}) out.text(text);
    return std::vector<ScriptedAnswer>{{0x22, out.ToBytes()}};
  };
  // The first piece of a trace has flag 0 and number 1; the piece that 0xF2 fetches has flag 1 and
  // number 2.
  run.responders[TraceEvent << 8 | 0xF0] = [](EmdSubEvent, ByteView payload) {
    const uint8_t kind = payload[0];
    return std::vector<ScriptedAnswer>{
        {0xF1, wire::Writer{}.u8(kind).u8(0).le16(1).text("line one\nline two\n").ToBytes()}};
  };
  // Answers with 0xF1 like the first piece, not with the 0xF3 that the default would give.
  run.responders[TraceEvent << 8 | 0xF2] = [](EmdSubEvent, ByteView payload) {
    return std::vector<ScriptedAnswer>{
        {0xF1, wire::Writer{}.u8(payload[0]).u8(1).le16(2).text("last\n").ToBytes()}};
  };
  run.responders[StatisticEvent << 8 | 0x3C] = [](EmdSubEvent, ByteView payload) {
    wire::Writer out;
    out.bytes(payload.first(3));
    // Each word holds its own index, so a field read from the wrong place shows in its value.
    for (int word = 0; word < 21; ++word) out.le32(word);
    return std::vector<ScriptedAnswer>{{0x3D, out.ToBytes()}};
  };
  // Saturday 23:45 and the first three quarters of Sunday make the busiest hour.
  run.responders[StatisticEvent << 8 | 0x3E] = [](EmdSubEvent, ByteView) {
    std::vector<ScriptedAnswer> days;
    // One request brings seven answers, one for each day.
    for (uint8_t day = 0; day < 7; ++day) {
      wire::Writer out;
      out.u8(day).u8(0xFF).u8(0xFF).u8(0xFF);
      for (int quarter = 0; quarter < 96; ++quarter) {
        // The peak runs over the end of the week: 201 + 3 * 199 = 798. An hour that starts one
        // quarter earlier reaches only 600, and one that starts at midnight 598, so a search that
        // stops at the week's end finds the wrong hour.
        const bool peak = (day == 0 && quarter < 3) || (day == 6 && quarter == 95);
        out.le32(peak ? (quarter == 95 ? 201 : 199) : 1);
      }
      days.push_back({0x3F, out.ToBytes()});
    }
    return days;
  };
  run.responders[StatisticEvent << 8 | 0x24] = [](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.chars("01.02.2024 10:00:00 ").fill(20);
    Bytes counters(172, 0);  // 212 bytes in all, as the server sends them
    out.bytes(counters);
    Bytes payload = out.ToBytes();
    // Finished calls: one incoming, one outgoing.
    wire::Writer{MutableBytes{payload}.subspan(48, 4)}.le32(1);
    // The offsets count from the start of the payload. After 40 bytes of text and filling, 48 is
    // counter 2 and 64 is counter 6, counted from 0.
    wire::Writer{MutableBytes{payload}.subspan(64, 4)}.le32(1);
    return std::vector<ScriptedAnswer>{{0x25, payload}};
  };
  run.responders[StatisticEvent << 8 | 0x20] = [](EmdSubEvent, ByteView payload) {
    const uint16_t rfp = wire::Reader{payload}.le16();
    wire::Writer out;
    out.fixed_text("2024-01-01T00:00:00", 40).le16(rfp).u8(rfp == 512 || rfp == 513 ? 1 : 0).u8(0);
    out.le32(900).le32(0).le32(0).le32(0);
    // Station 512 has 30 of 400, or 7.5 %, and the others 20 of 400, or 5 %, which makes 512 the
    // one that stands out.
    out.le32(400).le32(rfp == 512 ? 30 : 20);  // handovers from this one
    return std::vector<ScriptedAnswer>{{0x21, out.ToBytes()}};
  };
  run.responders[StatisticEvent << 8 | 0x36] = [](EmdSubEvent, ByteView) {
    std::vector<uint32_t> words(211, 0);
    words[34 + 5] = 1;  // one message to a number that nobody has
    wire::Writer out;
    for (const uint32_t word : words) out.le32(word);
    return std::vector<ScriptedAnswer>{{0x37, out.ToBytes()}};
  };
  run.responders[StatisticEvent << 8 | 0x28] = [](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.fixed_text("2024-05-06 07:08:09", 20).u8(1);
    out.text("2024-05-06 07:00:00").le16(488).text("I").u8('S').u8(0).text("1001").text("Handset one");
    out.text("2024-05-06 07:05:00").le16(61).text("O").u8(0x4B).u8(0).text("1002").text("Handset two");
    return std::vector<ScriptedAnswer>{{0x29, out.ToBytes()}};
  };
  run.responders[StatisticEvent << 8 | 0x26] = [](EmdSubEvent, ByteView) {
    return std::vector<ScriptedAnswer>{{0x27, wire::Writer{}.fill(20).u8(1).ToBytes()}};
  };
  run.responders[StatisticEvent << 8 | 0x38] = [](EmdSubEvent, ByteView) {
    std::vector<uint32_t> counters(40, 0);
    counters[2] = 3;
    wire::Writer out;
    for (const uint32_t counter : counters) out.le32(counter);
    return std::vector<ScriptedAnswer>{{0x39, out.ToBytes()}};
  };
  run.responders[StatisticEvent << 8 | 0x40] = [](EmdSubEvent, ByteView payload) {
    const uint16_t rfp = wire::Reader{payload}.le16();
    return std::vector<ScriptedAnswer>{
        {0x41, wire::Writer{}.le16(rfp).u8(0).u8(0).bytes(Le32s({0, 0, 0, 0, 0, 0, 0, 0, 0})).ToBytes()}};
  };
  // Comes last so that its shelf count holds. A test that wants other hardware calls
  // ScriptHardware again with its own model, which replaces all of these responders.
  ScriptHardware(run, std::make_shared<ScriptedHardware>());
}

}  // namespace test
