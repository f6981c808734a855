// qif_file_gen against a scripted server: every EMD request is answered from a small model of a system, and
// the files of a system-logs run are taken in as a client takes them.
#pragma once

#include <functional>
#include <map>
#include <set>

#include "lib/qsf/text.h"
#include "proto/emd/message.h"
#include "proto/signal/file_gen.h"
#include "proto/signal/mr_maintenance.h"
#include "proto/signal/scm.h"
#include "tests/qif/shelf/scripted_server.h"
#include "tests/support/sandbox.h"

namespace test {

// What one answer carries; a request may have several.
struct ScriptedAnswer {
  EmdSubEvent sub_event;
  Bytes payload;
};
using Responder = std::function<std::vector<ScriptedAnswer>(EmdSubEvent sub_event, ByteView payload)>;

struct TransferredFile {
  std::string name;
  std::string content;
  bool ended = false;
  bool pieces_in_order = true;
  std::vector<size_t> pieces;
};

class ScriptedRun {
 public:
  static constexpr uint32_t kAri = 0x1000;

  explicit ScriptedRun(const StartOptions& options = {}) : generator_{{"qif_file_gen"}, options} {
    EXPECT_TRUE(server_.Accept());
    server_.ReceiveFrame();  // hello
    server_.SendPosition(LINK_POS_cfm, kMasterShelf, true);
  }

  // For (event << 8 | subevent) of a request; the default answers the next subevent with nothing.
  std::map<int, Responder> responders;
  std::vector<std::pair<EmdEvent, EmdSubEvent>> requests;
  std::vector<std::string> traces;
  std::map<uint32_t, TransferredFile> files;
  std::vector<uint8_t> statuses;               // 0xA1
  std::vector<uint8_t> memory_usage_requests;  // the processes asked
  std::optional<std::pair<uint32_t, uint32_t>> admin_reply;
  // The media cards whose engineering data the server is asked for, and how many of them deliver it.
  uint32_t media_cards = 0;
  uint32_t media_cards_delivering = 0;
  // The client stops the transfer with this code at the first piece of the file that it names; with code 0
  // it goes silent there, as a client that has gone away.
  std::optional<std::pair<uint32_t, uint8_t>> stop_at;
  static constexpr uint8_t kGoSilent = 0;

  // Until `done` holds; the clock is moved on a second at a time whenever the generator is quiet.
  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds{2000},
                std::chrono::seconds step = std::chrono::seconds{1}) {
    for (std::chrono::seconds jumped{0}; jumped < limit;) {
      if (done()) return true;
      if (shelf_.link) {
        if (const Signal from_shelf = shelf_.link->Receive(std::chrono::milliseconds{20})) {
          ServeShelf(from_shelf);
          continue;
        }
      }
      Signal signal = server_.Receive(std::chrono::milliseconds{150});
      if (!signal) {
        JumpClock(step);
        jumped += step;
        continue;
      }
      Serve(signal);
    }
    return done();
  }

  void SendEmd(EmdEvent event, EmdSubEvent sub_event, ByteView payload, SubEvent route = EMD_TO_FILE_GEN) {
    Signal signal = NewEmdSignal(event, sub_event, payload);
    SetOrigin(signal, kClient);
    server_.Send(std::move(signal), APP_EMD_PRIMITIVE, route);
  }

  void StartSystemLogs() { SendEmd(SystemOptionsEvent, 0xA0, {}); }

  void StartEmail() {
    Signal start = NewSignal();
    SetOrigin(
        start,
        {.process = ADMIN_PROCESS_ID, .shelf = 1, .card_type = 0, .card = 0, .port = 0, .interface = 0});
    server_.Send(std::move(start), ADMIN_PRIMITIVE, 0);
  }

  size_t Count(EmdEvent event, EmdSubEvent sub_event) const {
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), std::pair{event, sub_event}));
  }

  bool Traced(std::string_view text) const {
    return std::any_of(traces.begin(), traces.end(), [&](const std::string& t) { return Contains(t, text); });
  }

  // A delivered file by the name it was sent under, without the prefix.
  const TransferredFile* File(std::string_view name) const {
    for (const auto& [number, file] : files) {
      if (file.name.ends_with(name)) return &file;
    }
    return nullptr;
  }

  Program& generator() { return generator_; }

  // The generator of a further shelf, on a link of its own: what the two send each other goes between them
  // as the shelf link carries it, and the pieces of its archive are kept as {length, more}.
  void AddShelf(ScriptedServer& link, uint8_t shelf) {
    ASSERT_TRUE(link.Accept());
    link.ReceiveFrame();  // hello
    link.SendPosition(LINK_POS_cfm, shelf, true);
    shelf_ = {&link, shelf};
  }
  std::vector<std::pair<size_t, uint8_t>> shelf_pieces;
  std::function<void()> on_shelf_collected;  // before the master hears of it

  // Answers now the last request of (event, subevent), which its responder left unanswered.
  void AnswerLate(EmdEvent event, EmdSubEvent sub_event, EmdSubEvent answer, ByteView payload) {
    const auto found = origins_.find(event << 8 | sub_event);
    ASSERT_NE(found, origins_.end());
    Answer({event, sub_event, {}, found->second}, answer, payload);
  }

  // Where a run stands, for a failure's message.
  std::string Progress() const {
    std::string text = Format("%zu requests;", requests.size());
    for (size_t i = requests.size() > 5 ? requests.size() - 5 : 0; i < requests.size(); ++i)
      text += Format(" %02X/%02X", requests[i].first, requests[i].second);
    for (size_t i = traces.size() > 5 ? traces.size() - 5 : 0; i < traces.size(); ++i)
      text += "\n" + traces[i];
    return text;
  }

  static constexpr EmdOrigin kClient{
      .process = APP_EMD_PROCESS_ID, .shelf = 1, .card_type = 3, .card = 0, .port = 7, .interface = 0};

 private:
  void Answer(const EmdMessage& request, EmdSubEvent sub_event, ByteView payload) {
    Signal answer = NewEmdSignal(request.event, sub_event, payload);
    SetOrigin(answer, request.origin);
    server_.Send(std::move(answer), APP_EMD_PRIMITIVE, EMD_TO_INTERFACE);
  }

  // The answers that do not come as the request's subevent plus one.
  static EmdSubEvent AnswerOf(const EmdMessage& request) {
    switch (request.event << 8 | request.sub_event) {
      case InstallationInfoEvent << 8 | 0x20: return 0x22;
      case InstallationInfoEvent << 8 | 0x23: return 0x25;
      case GainSettingEvent << 8 | 0x20: return 0x22;
      case GainSettingEvent << 8 | 0x24: return 0x26;
      case GainSettingEvent << 8 | 0x28: return 0x2A;
      case SystemOptionsEvent << 8 | 0xC9: return 0xCB;
      default: return request.sub_event + 1;
    }
  }

  void OnRequest(const EmdMessage& request) {
    requests.emplace_back(request.event, request.sub_event);
    origins_.insert_or_assign(request.event << 8 | request.sub_event, request.origin);
    const auto found = responders.find(request.event << 8 | request.sub_event);
    if (found == responders.end()) return Answer(request, AnswerOf(request), {});
    for (const ScriptedAnswer& answer : found->second(request.sub_event, request.payload))
      Answer(request, answer.sub_event, answer.payload);
  }

  void Acknowledge(uint32_t number, uint8_t code = 3) {
    SendEmd(SystemOptionsEvent, 0xA5, wire::Writer{}.le32(number).le32(0).u8(code).view(), EMD_TO_FILE_GEN);
  }

  void OnClientFrame(const EmdMessage& frame) {
    wire::Reader in{frame.payload};
    switch (frame.sub_event) {
      case 0xA1: statuses.push_back(in.u8()); return;
      case 0xA3: {
        const uint32_t number = in.le32();
        files[number].name = std::string{in.text()};
        return Acknowledge(number);
      }
      case 0xA4: {
        const uint32_t number = in.le32();
        const uint32_t offset = in.le32();
        const uint8_t kind = in.u8();
        TransferredFile& file = files[number];
        if (offset != file.content.size()) file.pieces_in_order = false;
        if (kind == 2) {
          file.ended = true;
          return Acknowledge(number);
        }
        const ByteView data = in.rest();
        file.pieces.push_back(data.size());
        file.content += wire::AsText(data);
        if (stop_at && stop_at->first == number) {
          const uint8_t code = stop_at->second;
          stop_at.reset();
          if (code == kGoSilent) return;
          return Acknowledge(number, code);
        }
        return Acknowledge(number);
      }
      default: return;
    }
  }

  void Serve(const Signal& signal) {
    const SignalHeader& header = signal.header();
    if (header.Event == APP_EMD_PRIMITIVE) {
      const auto message = ReadEmdSignal(signal);
      if (!message) return;
      if (header.SubEvent == EMD_CLIENT_REQUEST) return OnRequest(*message);
      if (header.SubEvent == EMD_FROM_TRACE) {
        traces.emplace_back(wire::TextUpToNul(message->payload));
        return;
      }
      if (header.SubEvent == EMD_FROM_FILE_GEN) return OnClientFrame(*message);
      return;
    }
    if (header.Event == MEDIA_RESOURCE_MANAGE_PRIMITIVE && header.SubEvent == MR_ENG_DATA_req) {
      const auto* request = signal.As<MrEngDataReq>();
      if (!request || request->action != MrEngDataReq::kCollect) return;
      auto cfm = NewSignal<MrEngDataCfm>();
      cfm->action = MrEngDataReq::kCollect;
      cfm->asked = media_cards;
      cfm->succeeded = media_cards_delivering;
      cfm->failed = media_cards - media_cards_delivering;
      return server_.Send(std::move(cfm), MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_ENG_DATA_cfm);
    }
    if (header.Event == SCM_PRIMITIVE && header.SubEvent == ARI_READ_req) {
      return server_.Send(NewSignal(wire::Writer{}.be32(kAri).view()), SCM_PRIMITIVE, ARI_READ_cfm);
    }
    if (header.Event == QSF_PRIMITIVE && header.SubEvent == 0) {
      memory_usage_requests.push_back(header.DstProcessId);
      return;
    }
    if (header.Event == ADMIN_PRIMITIVE && header.SubEvent == 1) {
      wire::Reader in{signal.payload()};
      const uint32_t status = in.be32();
      admin_reply = {status, in.be32()};
      return;
    }
    if (header.Event == FILE_GEN_PRIMITIVE) {
      // The server hands what is addressed to all shelves to this one as well.
      const uint8_t to = header.DstShelfNo;
      if (shelf_.link && (to == kAllShelves || to == shelf_.number))
        shelf_.link->Send(signal.Clone(), FILE_GEN_PRIMITIVE, header.SubEvent);
      if (to == kAllShelves || to == kMasterShelf)
        server_.Send(signal.Clone(), FILE_GEN_PRIMITIVE, header.SubEvent);
    }
  }

  void ServeShelf(const Signal& signal) {
    const SignalHeader& header = signal.header();
    if (header.Event != FILE_GEN_PRIMITIVE) return;
    if (const auto* piece = header.SubEvent == FILE_GEN_DATA_ind ? signal.As<FileGenData>() : nullptr)
      shelf_pieces.emplace_back(piece->length, piece->more);
    if (header.SubEvent == FILE_GEN_COLLECT_cfm && on_shelf_collected) on_shelf_collected();
    server_.Send(signal.Clone(), FILE_GEN_PRIMITIVE, header.SubEvent);
  }

  struct FurtherShelf {
    ScriptedServer* link = nullptr;
    uint8_t number = 0;
  } shelf_;

  ScriptedServer server_;
  Program generator_;
  std::map<int, EmdOrigin> origins_;
};

// The answers of the walks over shelves, cards and handsets, as the server gives them: each names what was
// asked for, so that the walk goes on. A static address on each CPU card, an RS232 port that speaks EMD, no
// gains.
inline void ScriptWalkedSettings(ScriptedRun& run) {
  run.responders[SystemOptionsEvent << 8 | 0x88] = [](EmdSubEvent, ByteView payload) {
    wire::Writer out;
    out.bytes(payload.first(2)).u8(0);
    for (const char* text :
         {"192.168.0.10", "192.168.0.1", "255.255.255.0", "STATIC", "STATIC", "example.com", "192.168.0.2"})
      out.text(text);
    return std::vector<ScriptedAnswer>{{0x89, out.ToBytes()}};
  };
  run.responders[SystemOptionsEvent << 8 | 0x9C] = [](EmdSubEvent, ByteView payload) {
    wire::Writer out;
    out.bytes(payload.first(2)).u8(0).text("eth0  Link encap:Ethernet\n  RX bytes:1200 (1.1 KiB)\n");
    return std::vector<ScriptedAnswer>{{0x9D, out.ToBytes()}};
  };
  run.responders[SystemOptionsEvent << 8 | 0xB0] = [](EmdSubEvent, ByteView payload) {
    wire::Writer out;
    out.bytes(payload.first(3)).u8(0).le16(7).u8('8').u8('1').u8('N').u8(1).u8(1).u8(0).text("115200");
    return std::vector<ScriptedAnswer>{{0xB1, out.ToBytes()}};
  };
  run.responders[GainSettingEvent << 8 | 0x24] = [](EmdSubEvent, ByteView payload) {
    return std::vector<ScriptedAnswer>{
        {0x26, wire::Writer{}.bytes(payload.first(2)).u8(0xFF).u8(0).u8(0).ToBytes()}};
  };
  run.responders[GainSettingEvent << 8 | 0x28] = [](EmdSubEvent, ByteView payload) {
    return std::vector<ScriptedAnswer>{{0x2A, wire::Writer{}.bytes(payload.first(2)).u8(0).u8(0).ToBytes()}};
  };
}

}  // namespace test
