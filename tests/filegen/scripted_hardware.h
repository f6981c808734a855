// The hardware of a scripted system as the server's answers describe it: shelves with their cards, wired
// base stations on the line cards, and IP base stations. A test changes the model between runs.
#pragma once

#include <memory>

#include "tests/filegen/scripted_run.h"

namespace test {

// Turns a plain data model into answer payloads and hangs them on a ScriptedRun. The functions in
// scripted_hardware each encode one part of the model into bytes, and ScriptHardware registers
// responders that call them, keyed by event and subevent. The responders share the model through a
// shared_ptr and read it when a request comes, so whoever keeps a pointer can change later
// answers. The order and width of the fields written are the contract with the generator, which
// reads them by position.
struct ScriptedShelf {
  uint8_t type = 1;
  int32_t temperature = 25000;  // thousandths of a degree; -1 without a sensor
  std::array<uint8_t, 4> power{1, 0, 1, 0};
  std::string backplane_pcs = "pcs05ab";
  std::string cpu_pcs = "PCS03B_";
  std::string cpu_type = "ZUZ AR solo";
  std::array<std::pair<std::string, std::string>, kSlotsPerShelf> cards{};  // type and PCS; empty: none
  std::string part_number = "14205700";
  std::string pcs = "PCS22Aa";
  std::string ari = "10443200024";  // EIC 1234h, ARI digit 5
  std::string build_time = "201503121405";
  std::string backplane_pid = "0123456789abcdef";
};

// Radio() sends only 24 bits of the FPN, so keep it below 0x1000000. The default 0x101 goes out as
// 01 01 00.
struct RadioEntry {
  uint8_t ari_class = 1;
  uint16_t emc = 0x1234;
  uint32_t fpn = 0x101;
  uint8_t rpn = 0;
  uint8_t rssi = 60;
};

// FindWired looks these up by `rfp`; with a duplicate number the first in the list answers.
struct ScriptedWiredRfp {
  uint16_t rfp = 0;
  std::string part_number = "PN:90000600";
  std::string pcs = "PCS: 15A_";
  std::string hw_pcs = "03ab";
  // Sent as it stands, and the value 4 also turns the first level of the 0x4C answer from 250 to
  // 0.
  uint8_t band = 0;
  uint16_t cable_delay = 0;
  std::vector<std::pair<uint8_t, uint32_t>> delays;  // value and times seen
  // A radio request of kind 0 is answered from `own`, a request of any other kind from `alien`.
  std::vector<RadioEntry> own, alien;
};

struct ScriptedIpRfp {
  // IpRecord derives the last part of the IP address as this number less 500, so 512 gives 12.
  // Numbers from 501 to 754 give usable host addresses.
  uint16_t rfp = 512;
  uint8_t rpn = 1;
  uint8_t primary = 1;
  uint8_t secondary = 1;
  std::string sync = "Radio";
  uint8_t sync_type = 0;
  uint8_t state = 0;
  std::vector<std::pair<uint8_t, uint8_t>> heard;  // RPN and RSSI
};

struct ScriptedHardware {
  // The position in the list gives the shelf number, counted from 1.
  std::vector<ScriptedShelf> shelves{ScriptedShelf{}};
  std::vector<ScriptedWiredRfp> wired;
  std::vector<ScriptedIpRfp> ip;
};

namespace scripted_hardware {

// The pointer leads into the model's own vector and holds only until `wired` changes; the
// responders use it within a single call. An unknown number gives null.
inline const ScriptedWiredRfp* FindWired(const ScriptedHardware& model, uint16_t rfp) {
  for (const ScriptedWiredRfp& r : model.wired)
    if (r.rfp == rfp) return &r;
  return nullptr;
}

inline Bytes SystemInformation(const ScriptedShelf& s, uint8_t number) {
  wire::Writer out;
  // Only the bit for the part number depends on the model: 0x263 with one, 0x262 without.
  const uint16_t present = (s.part_number.empty() ? 0 : 0x1) | 0x2 | 0x20 | 0x40 | 0x200;
  out.u8(number).le16(present).le16(0);
  // Five texts go out whatever the mask says, an empty part number as an empty text, so that the
  // later ones keep their places.
  for (const std::string& text : {s.part_number, s.pcs, s.ari, s.ari, s.build_time}) out.text(text);
  return out.ToBytes();
}

inline Bytes HardwareConfiguration(const ScriptedShelf& s, uint8_t number, uint8_t shelves) {
  wire::Writer out;
  out.u8(number).u8(shelves).u8(s.type).text(s.backplane_pcs).text(s.cpu_pcs);
  // An empty slot still writes two texts, "EMPTY" and its PCS. Leaving it out would shift the
  // slots behind it and the CPU type.
  for (const auto& [type, pcs] : s.cards) out.text(type.empty() ? "EMPTY" : type).text(pcs);
  return out.text(s.cpu_type).ToBytes();
}

inline Bytes Environment(const ScriptedShelf& s, uint8_t number) {
  wire::Writer out;
  // The cast keeps the bit pattern, so -1 goes out as FF FF FF FF and 25000 as A8 61 00 00.
  out.u8(number).le32(static_cast<uint32_t>(s.temperature));
  for (const uint8_t flag : s.power) out.u8(flag);
  return out.ToBytes();
}

// The answer carries no count: entries of nine bytes follow the four-byte header up to the end,
// and an empty list leaves the header alone.
inline Bytes Radio(uint16_t rfp, uint8_t kind, const std::vector<RadioEntry>& entries) {
  wire::Writer out;
  out.le16(rfp).u8(0).u8(kind);
  for (const RadioEntry& e : entries)
    out.u8(1).u8(e.ari_class).le16(e.emc).le16(e.fpn & 0xFFFF).u8(e.fpn >> 16).u8(e.rpn).u8(e.rssi);
  return out.ToBytes();
}

// Each part has a fixed width, because the 0x20 answer puts up to four records one after another
// with nothing between them. A change of one width moves every later field and record.
inline Bytes IpRecord(const ScriptedIpRfp& r) {
  wire::Writer out;
  out.le16(r.rfp).u8(r.rpn).le32(1000 + r.rfp).u8(5).fill(4).u8(r.state);
  out.fixed_text("desk " + std::to_string(r.rfp), 26).fixed_text("PCS01A_", 8).fixed_text("PCS08B_", 16);
  out.fixed_text(r.sync, 64).u8(0).u8(r.primary).u8(r.secondary).le32(3).fill(4);
  out.fixed_text("0011aabb22334455", 17).fixed_text("192.168.0." + std::to_string(r.rfp - 500), 46).fill(8);
  return out.ToBytes();
}

inline Bytes IpRadio(const ScriptedIpRfp& r) {
  wire::Writer out;
  // The number of entries heard goes into one byte, so a list may hold at most 255.
  out.le16(r.rfp).fill(74).u8(r.rpn).fill(5).u8(r.sync_type).fill(5).u8(static_cast<uint8_t>(r.heard.size()));
  for (const auto& [rpn, rssi] : r.heard) out.u8(rpn).u8(0).u8(rssi).fixed_text("0", 8);
  return out.ToBytes();
}

}  // namespace scripted_hardware

// The answers of the hardware requests, from the model as it stands when each request comes.
inline void ScriptHardware(ScriptedRun& run, std::shared_ptr<ScriptedHardware> model) {
  using namespace scripted_hardware;
  using Answers = std::vector<ScriptedAnswer>;
  // Makes a responder that gives one answer per shelf, numbered from 1. The loop runs at each
  // request, so shelves added to the model later are answered too; a model without shelves gives
  // no answer.
  const auto each_shelf = [model](EmdSubEvent answer, auto&& build) {
    return [model, answer, build](EmdSubEvent, ByteView) {
      Answers answers;
      for (size_t i = 0; i < model->shelves.size(); ++i)
        answers.push_back({answer, build(model->shelves[i], static_cast<uint8_t>(i + 1))});
      return answers;
    };
  };
  // A function and not a number, so that the count is taken afresh for each answer.
  const auto shelves = [model] { return static_cast<uint8_t>(model->shelves.size()); };
  // Takes the place of the fixed answer that ScriptSystem registers for the same request, with the
  // shelf count from the model. The 3 is the same value as kHighestPpid there.
  run.responders[SystemOptionsEvent << 8 | 0x90] = [=](EmdSubEvent, ByteView) {
    return Answers{{0x91, wire::Writer{}.u8(shelves()).le16(3).ToBytes()}};
  };
  run.responders[SystemOptionsEvent << 8 | 0x32] = each_shelf(0x33, SystemInformation);
  run.responders[SystemOptionsEvent << 8 | 0x84] = each_shelf(0x85, Environment);
  // HardwareConfiguration also needs the total number of shelves, which each_shelf does not pass
  // on, hence the wrapper.
  run.responders[SystemOptionsEvent << 8 | 0x82] = each_shelf(
      0x83, [=](const ScriptedShelf& s, uint8_t n) { return HardwareConfiguration(s, n, shelves()); });
  run.responders[SystemOptionsEvent << 8 | 0x7E] = [=](EmdSubEvent, ByteView payload) {
    wire::Writer out;
    // The dates differ in form on purpose of coverage: a trailing Z, trailing blanks, a small z,
    // and none at all.
    out.u8(payload.empty() ? 0 : payload[0]).text("2011-04-05 10:11:12Z").text("").text("2012-01-02   ");
    out.text("");
    for (int slot = 0; slot < kSlotsPerShelf; ++slot) out.text("2014-02-03z");
    return Answers{{0x7F, out.ToBytes()}};
  };
  run.responders[SystemOptionsEvent << 8 | 0xFA] = [=](EmdSubEvent, ByteView payload) {
    const uint8_t number = payload.empty() ? 0 : payload[0];
    // Requests count shelves from 1. Shelf 0 or one beyond the model makes at() throw instead of
    // reading outside the list.
    const ScriptedShelf& s = model->shelves.at(number - 1);
    wire::Writer out;
    out.u8(number).text(s.backplane_pid).text("0000000000000000");
    for (const auto& [type, pcs] : s.cards) out.text(type.empty() ? "" : "ffffffff00001111");
    return Answers{{0xFB, out.ToBytes()}};
  };
  // Each shelf's link statistics name the shelf.
  run.responders[StatisticEvent << 8 | 0xF0] = [=](EmdSubEvent, ByteView payload) {
    return Answers{{0xF1, wire::Writer{}.u8(payload.empty() ? 0 : payload[0]).fill(58).ToBytes()}};
  };
  // The list has no count and runs to the end of the payload; without wired stations only the
  // first byte is sent.
  run.responders[SystemOptionsEvent << 8 | 0x48] = [=](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.u8(1);
    for (const ScriptedWiredRfp& r : model->wired) out.le16(r.rfp).text(r.pcs).text(r.part_number);
    return Answers{{0x49, out.ToBytes()}};
  };
  run.responders[SystemOptionsEvent << 8 | 0x36] = [=](EmdSubEvent, ByteView) {
    wire::Writer out;
    out.u8(1);
    for (const ScriptedWiredRfp& r : model->wired) out.le16(r.rfp).le16(r.cable_delay);
    return Answers{{0x37, out.ToBytes()}};
  };
  // One wired RFP's item: the RFP, a result byte and what the build function adds.
  const auto per_rfp = [=](EmdSubEvent answer, auto&& build) {
    return [=](EmdSubEvent, ByteView payload) {
      const uint16_t rfp = wire::Reader{payload}.le16();
      wire::Writer out;
      out.le16(rfp);
      const ScriptedWiredRfp* r = FindWired(*model, rfp);
      // An unknown station gets its number and result 1, with nothing behind them.
      if (!r) return Answers{{answer, out.u8(1).ToBytes()}};
      // The result byte is written before the build function adds its part. For RFP 5 with band 4,
      // request 0x32 gives 05 00 00 04.
      build(out.u8(0), *r);
      return Answers{{answer, out.ToBytes()}};
    };
  };
  run.responders[RfpManagementEvent << 8 | 0x32] =
      per_rfp(0x33, [](wire::Writer& out, const ScriptedWiredRfp& r) { out.u8(r.band); });
  run.responders[RfpManagementEvent << 8 | 0x3C] =
      per_rfp(0x3D, [](wire::Writer& out, const ScriptedWiredRfp& r) { out.text(r.hw_pcs); });
  run.responders[RfpManagementEvent << 8 | 0x4C] = per_rfp(
      0x4D, [](wire::Writer& out, const ScriptedWiredRfp& r) { out.u8(r.band == 4 ? 0 : 250).u8(100); });
  run.responders[RfpManagementEvent << 8 | 0x48] =
      per_rfp(0x49, [](wire::Writer& out, const ScriptedWiredRfp&) {
        out.bytes(Bytes{0xAB, 0xCD, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
      });
  run.responders[RfpManagementEvent << 8 | 0x38] =
      per_rfp(0x39, [](wire::Writer& out, const ScriptedWiredRfp&) { out.u8(1); });
  // Not built with per_rfp, as this answer has no result byte: an unknown station looks the same
  // as one without delays.
  run.responders[RfpManagementEvent << 8 | 0x3E] = [=](EmdSubEvent, ByteView payload) {
    const uint16_t rfp = wire::Reader{payload}.le16();
    wire::Writer out;
    out.le16(rfp);
    if (const ScriptedWiredRfp* r = FindWired(*model, rfp))
      for (const auto& [value, seen] : r->delays) out.u8(value).le32(seen);
    return Answers{{0x3F, out.ToBytes()}};
  };
  run.responders[RfpManagementEvent << 8 | 0x3A] = [=](EmdSubEvent, ByteView payload) {
    wire::Reader in{payload};
    const uint16_t rfp = in.le16();
    const uint8_t kind = in.u8();
    const ScriptedWiredRfp* r = FindWired(*model, rfp);
    // A named empty list lets all branches of the choice below refer to an existing vector, so
    // none is copied.
    static const std::vector<RadioEntry> none;
    return Answers{{0x3B, Radio(rfp, kind, !r ? none : kind ? r->alien : r->own)}};
  };
  // Four records fit in an answer.
  run.responders[AdminOptionsEvent << 8 | 0x20] = [=](EmdSubEvent, ByteView) {
    Answers answers;
    const size_t count = model->ip.size();
    // The first round runs even without stations, so that one empty, final answer still goes out.
    // Five stations give two answers, of four records and of one.
    for (size_t first = 0; first == 0 || first < count; first += 4) {
      const size_t n = std::min<size_t>(4, count - first);
      wire::Writer out;
      // The first byte is 1 only on the last answer: with five stations 0 + 4 falls short of 5,
      // then 4 + 1 reaches it.
      out.u8(first + n >= count).le16(static_cast<uint16_t>(n));
      for (size_t i = first; i < first + n; ++i) out.bytes(IpRecord(model->ip[i]));
      answers.push_back({0x21, out.ToBytes()});
    }
    return answers;
  };
  run.responders[AdminOptionsEvent << 8 | 0x26] = [=](EmdSubEvent, ByteView payload) {
    const uint16_t rfp = wire::Reader{payload}.le16();
    for (const ScriptedIpRfp& r : model->ip)
      if (r.rfp == rfp) return Answers{{0x27, IpRadio(r)}};
    // An unknown station is answered with its number alone.
    return Answers{{0x27, wire::Writer{}.le16(rfp).ToBytes()}};
  };
}

}  // namespace test
