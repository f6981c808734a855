/*
 * Plays a wired radio station towards its server, either over a TCP link of its own or over the
 * simulated cable of a line card, as card_slot chooses. On the link, the startup message, the
 * server's system information and the ready reply must pass in that order before the station may
 * come up; on the cable, the card's up message stands for all of this. Requests from the server
 * then go to the BaseStation methods or are answered from the options, and what the station
 * indicates goes back through Send. Timers on the event loop pace the voice, the neighbour table
 * and delayed memory answers, so nothing here waits.
 */
#include "host/radio/wired_base_station.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

#include "host/board/models/rfp_cable.h"
#include "lib/qsf/frame.h"
#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"
#include "lib/qsockaddr/socket.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/device/rfp_line_card.h"
#include "proto/link/line_rfp.h"

namespace radio {
namespace {

using namespace line_rfp;

constexpr uint8_t kErasedMemory = 0xFF;
constexpr uint16_t kFirstCheckedArea = 0x0E;
constexpr uint16_t kLastCheckedArea = 0x0F;
// A table is reported one fixed part at a time, as the line and the card's buffers allow.
constexpr std::chrono::milliseconds kNeighbourPace{10};
// After a longer pause of the program, or a jump of the clock, the voice that is due is not made up for.
constexpr std::chrono::milliseconds kMaxVoiceLag{200};
constexpr size_t kVoiceFrame = sizeof(board::VoiceFrame);

// The socket does not block, so connect usually returns EINPROGRESS and the stream reports the
// connection later. Any other error gives an empty descriptor, as a failed socket call does.
Fd ConnectTo(uint32_t address, uint16_t port) {
  Fd fd{socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  const SockAddr server = SockAddr::FromIpv4(address, port);
  if (fd && connect(fd.get(), server.native(), q_sockaddr_len(server)) != 0 && errno != EINPROGRESS)
    return {};
  return fd;
}

}  // namespace

// Holds everything that WiredBaseStation reports or commands. After each of its methods, up_
// implies both running and powered: ComeUp checks the two, and whatever clears one of them also
// calls GoDown.
class WiredBaseStation::Port {
 public:
  Port(WiredBaseStation& base, WiredBaseStationOptions given) : options(std::move(given)), base_(base) {}

  void Open() {
    Close();
    if (options.card_slot >= 0) {
      OpenCable();
      return;
    }
    const uint16_t port = options.server_port ? options.server_port : LinkPort();
    stream_ =
        Stream{ConnectTo(options.server_address, port),
               {.name = "wired base station",
                .on_data = ReceiveFrames(kMaxFrameLength, [this](const Frame& frame) { OnFrame(frame); }),
                .on_end = [this](StreamEnd) { Close(); },
                .on_connected = [this] { SendStartup(); }}};
  }

  void Close() {
    stream_.Close();
    running = false;
    GoDown();
  }

  // Behind the line card only the RFP's own messages go out: the card's process speaks the link.
  void Send(FrameType type, ByteView body) {
    // The stream frames each body with its type, but the cable carries the body alone. There the
    // startup, ready and update messages are dropped, and the first octet of the body has to tell
    // what it is.
    if (options.card_slot < 0) {
      stream_.Send(MakeFrame(type, body));
      return;
    }
    if (type == RFP_MAC_DATA || type == RFP_LLME_DATA || type == RFP_CONTROL)
      SendOnCable(board::RfpCableKind::kMessage, body);
  }
  // Messages and voice have a socket each, and both send to the card's end of their own wire,
  // whereas OpenCable binds the station's end.
  void SendOnCable(board::RfpCableKind kind, ByteView body) {
    const bool voice = kind == board::RfpCableKind::kVoice;
    const board::RfpCableAddress card = CableEnd(
        board::RfpCableEnd::kCard, voice ? board::RfpCableWire::kVoice : board::RfpCableWire::kMessages);
    board::SendOnRfpCable(voice ? voice_cable_ : cable_, card, kind, body);
  }
  void SendControl(ControlCode code, uint8_t value) { Send(RFP_CONTROL, Octets<2>{code, value}); }
  void SendLlme(LlmeType type, ByteView data) {
    Send(RFP_LLME_DATA, wire::Writer{}.u8(type).bytes(data).view());
  }

  // Every boot tells the server what the RFP is, once the server has checked its memory if it is to.
  void ComeUp() {
    // Several events lead here: system information, the card's up message, power returning and
    // ReportUp. A repeat while up does nothing, so the server sees one up report for each boot.
    if (!running || !powered || up_) return;
    up_ = true;
    // Each boot starts the memory check afresh, so a read of 0x0E before the boot does not count
    // towards it.
    checked_ = 0;
    StartTalking();
    // Behind the card, the driver answers the cable delay and tells the server that the RFP is up.
    if (options.card_slot >= 0)
      Send(RFP_CONTROL, Octets<1>{CCF_ME_CDV_ind});
    else
      SendControl(kRfpIsUp, options.cable_delay);
    base_.SetUp(true);
    // 0 is a valid first half; only a negative number leaves the message out.
    if (options.first_half >= 0)
      SendLlme(kSecondHalfInd, Octets<1>{static_cast<uint8_t>(options.first_half)});
    if (!options.texts_after_memory_check) TellWhatItIs();
  }

  // The down report goes out only while the link runs. Close and the card's down message clear
  // running first, so they take the station down without it; ReportDown and a power-off leave it
  // set, so the server is told.
  void GoDown() {
    if (!up_) return;
    up_ = false;
    talking_ = {};
    if (running) Send(RFP_CONTROL, Octets<1>{kRfpIsDown});
    base_.SetUp(false);
  }

  // Sends the error report in place of the down report. The port stays powered, so a power-on
  // alone changes nothing: the server has to send power-off and then power-on to bring the station
  // up again.
  void ReportDataErrors() {
    if (!up_) return;
    up_ = false;
    talking_ = {};
    SendControl(kDataErrors, 1);
    base_.SetUp(false);
  }

  WiredBaseStationOptions options;
  // Set once the server's system information has arrived, or the card has reported the port up.
  bool running = false;
  bool powered = true;
  uint8_t indication = kShowWaiting;
  unsigned power_cycles = 0;
  unsigned memory_writes = 0;
  bool accepted_as_second_half = false;
  unsigned rssi_table_requests = 0;

 private:
  void SendStartup() {
    Startup startup{};
    startup.protocol_version = kProtocolVersion;
    startup.serial = kFirstSerial + options.index;
    startup.hardware = "01A";
    startup.software = "14A";
    Send(RFP_STARTUP, wire::BytesOf(startup));
  }

  // One octet of length precedes each text, so a text may have at most 255 characters. The default
  // pcs text goes out as 9 and then its nine characters.
  void TellWhatItIs() {
    for (const std::string* text : {&options.part_number, &options.pcs}) {
      if (text->empty()) continue;
      SendLlme(kDebugText, wire::Writer{}.u8(static_cast<uint8_t>(text->size())).chars(*text).view());
    }
  }

  void OnFrame(const Frame& frame) {
    wire::Reader in{frame.body};
    switch (frame.type) {
      case RFP_SYSTEM_INFO:
        Send(RFP_LINK_READY, {});
        running = true;
        return ComeUp();
      case RFP_SHUTDOWN: return Close();
      case RFP_MAC_DATA: return OnMacData(frame.body);
      case RFP_LLME_DATA: return OnLlme(in);
      case RFP_CONTROL: return OnControl(in);
      case RFP_UPDATE: return OnUpdate(in);
      default: return;  // the link's configuration, the system's identity, device paths
    }
  }

  board::RfpCableAddress CableEnd(board::RfpCableEnd end, board::RfpCableWire wire) const {
    return {static_cast<unsigned>(options.card_slot), options.index % 8u, end, wire};
  }

  void OpenCable() {
    // The cable ends are bound once and outlive Close, so opening again keeps the same sockets.
    if (cable_) return;
    cable_ = board::BindRfpCableEnd(CableEnd(board::RfpCableEnd::kStation, board::RfpCableWire::kMessages));
    voice_cable_ =
        board::BindRfpCableEnd(CableEnd(board::RfpCableEnd::kStation, board::RfpCableWire::kVoice));
    if (!cable_ || !voice_cable_) return;
    on_cable_ = RegisterIOHandler(
        cable_.get(), EPOLLIN, [this](uint32_t) { ReceiveFromCard(); }, "wired base station");
    on_voice_ = RegisterIOHandler(
        voice_cable_.get(), EPOLLIN, [this](uint32_t) { ReceiveVoice(); }, "wired base station voice");
    SendOnCable(board::RfpCableKind::kHello, {});  // the port may have come up before the station was there
  }

  void ReceiveFromCard() {
    uint8_t datagram[board::kRfpCableDatagram];
    // Takes all that is waiting, which needs a socket that does not block. A size above 0 also
    // guarantees the kind octet, so that size - 1 cannot wrap.
    for (ssize_t size = 0; (size = recv(cable_.get(), datagram, sizeof datagram, 0)) > 0;) {
      const ByteView message{datagram + 1, static_cast<size_t>(size) - 1};
      switch (board::RfpCableKind{datagram[0]}) {
        case board::RfpCableKind::kUp:
          running = powered = true;
          ComeUp();
          break;
        case board::RfpCableKind::kDown:
          running = false;
          GoDown();
          // A repeated down message finds powered already false and is not counted as another
          // power cycle.
          if (std::exchange(powered, false)) ++power_cycles;
          break;
        case board::RfpCableKind::kMessage: OnMessage(message); break;
        default: break;
      }
    }
  }

  void ReceiveVoice() {
    uint8_t datagram[board::kRfpCableDatagram];
    for (ssize_t size = 0; (size = recv(voice_cable_.get(), datagram, sizeof datagram, 0)) > 0;) {
      if (board::RfpCableKind{datagram[0]} == board::RfpCableKind::kVoice)
        PlayVoice({datagram + 1, static_cast<size_t>(size) - 1});
    }
  }

  // Connection c speaks on the line's channel c. The station hears at the card's pace and speaks at its own,
  // as a real one does at the line's: so a card whose board catches up finds what was said meanwhile.
  void PlayVoice(ByteView heard) {
    // The block must hold one frame for every channel, or the slices below would not fit it; any
    // other size is dropped whole.
    if (heard.size() != board::kRfpVoiceBytes) return;
    for (uint8_t c = 0; c < board::kRfpVoiceChannels; ++c)
      base_.PlayVoice(c, heard.subspan(c * kVoiceFrame, kVoiceFrame));
  }

  void StartTalking() {
    if (options.card_slot < 0) return;
    next_voice_ = GetClock() + board::kFramePeriod;
    talking_ = NewTimeout([this] { Talk(); }, board::kFramePeriod);
  }

  void Talk() {
    const auto now = GetClock();
    // A lag of up to 200 ms is made up by sending every missed frame in this one call. At 201 ms
    // the due time moves to now, and a single frame goes out.
    if (now - next_voice_ > kMaxVoiceLag) next_voice_ = now;
    for (; next_voice_ <= now; next_voice_ += board::kFramePeriod) {
      Octets<board::kRfpVoiceBytes> said;
      for (uint8_t c = 0; c < board::kRfpVoiceChannels; ++c)
        base_.RecordVoice(c, MutableBytes{said}.subspan(c * kVoiceFrame, kVoiceFrame));
      SendOnCable(board::RfpCableKind::kVoice, said);
    }
    // The loop ends with next_voice_ after now, so the delay is positive. Counting from the due
    // time rather than from now keeps late timers from slowing the voice.
    StartTimer(talking_, next_voice_ - now);
  }

  // A message from the server, code first: MAC data or management.
  void OnMessage(ByteView message) {
    if (message.empty()) return;
    const uint8_t code = message[0];
    // The cable gives no frame type, so the code decides. It is only looked at here: both handlers
    // get the whole message and read the code again.
    if (code <= kEncEksInd || code == kConRes || code == kLongBroadcastReq) return OnMacData(message);
    wire::Reader in{message};
    OnLlme(in);
  }

  void OnMacData(ByteView body) {
    wire::Reader in{body};
    const uint8_t kind = in.u8();
    if (kind == kPageReq) return base_.Page(in.rest());
    // A long broadcast has no kind: its own first octet stands there.
    if (kind == kLongBroadcastReq) return base_.LongBroadcast(body);
    const uint8_t connection = in.u8();
    // Messages for a connection are dropped while the station is down; pages and long broadcasts
    // have been passed on above, as they name no connection.
    if (!in.ok() || !up_) return;
    if (kind == kConRes) base_.ConnectResponse(connection, in.rest());
    if (kind == kCoDataReq) base_.Transmit(connection, in.rest());
    if (kind == kDisReq) base_.Release(connection);
  }

  void OnLlme(wire::Reader& in) {
    const uint8_t type = in.u8();
    if (type == kSecondHalfRes) accepted_as_second_half = true;
    if (type == kRssiTableReq) return ReportNeighbours();
    if (type != kNvmReadReq && type != kNvmWriteReq) return;
    const auto access = in.record<NvmAccess>();
    if (!in.ok()) return;
    if (type == kNvmWriteReq) {
      ++memory_writes;
      const ByteView data = in.bytes(access.count);
      for (size_t i = 0; i < data.size(); ++i) options.memory[access.address + i] = data[i];
      return;
    }
    if (!options.answers_reads) return;
    wire::Writer data;
    // If a read asks for 1 octet and answer_length is 4, the answer says 4 and holds four octets
    // from the requested address on.
    const uint8_t count = options.answer_length.value_or(access.count);
    for (uint16_t i = 0; i < count; ++i) {
      const auto found = options.memory.find(access.address + i);
      data.u8(found == options.memory.end() ? kErasedMemory : found->second);
    }
    AnswerRead(wire::Writer{}.u8(access.area).u8(count).bytes(data.view()).ToBytes());
    // The request itself counts for the memory check, even if its answer is delayed or lost.
    OnMemoryChecked(access.address);
  }

  void AnswerRead(Bytes answer) {
    const size_t read = reads_++;
    if (options.lost_reads.contains(read)) return;
    const std::chrono::milliseconds delay =
        read < options.read_delays.size() ? options.read_delays[read] : std::chrono::milliseconds{};
    late_answers_.push_back({GetClock() + delay, std::move(answer)});
    SendDueAnswers();
  }

  // Only the front of the queue is looked at, which keeps the answers in the order of the reads.
  // With delays of 50 ms and 0, the second answer is due first but waits until the first has left.
  // Dropping the timer first leaves at most one running, set for the new front.
  void SendDueAnswers() {
    answering_ = {};
    while (!late_answers_.empty() && late_answers_.front().due <= GetClock()) {
      SendLlme(kNvmReadCfm, late_answers_.front().answer);
      late_answers_.pop_front();
    }
    if (late_answers_.empty()) return;
    answering_ = NewTimeout([this] { SendDueAnswers(); }, late_answers_.front().due - GetClock());
  }

  void ReportNeighbours() {
    ++rssi_table_requests;
    // A request during a report is counted but does not restart the table. The timer marks the
    // report as under way, and ReportNeighbour clears it past the last entry, so a later request
    // starts again from 0.
    if (!reporting_) ReportNeighbour(0);
  }

  void ReportNeighbour(size_t n) {
    reporting_ = {};
    if (n >= options.heard.size()) return;
    const auto& [rfpi, rssi] = options.heard[n];
    const Neighbour neighbour{.code = Neighbour::kValid, .rfpi = rfpi, .rssi = rssi, .extra = 0};
    SendLlme(kNeighbourInd, wire::BytesOf(neighbour));
    reporting_ = NewTimeout([this, n] { ReportNeighbour(n + 1); }, kNeighbourPace);
  }

  void OnMemoryChecked(uint16_t address) {
    if (address == kFirstCheckedArea) checked_ = kFirstCheckedArea;
    // Reads of 0x0E, 0x12 and 0x0F complete the check, since other addresses do not disturb it. A
    // second 0x0F finds checked_ at 0x0F and does not send the texts again, but a new 0x0E
    // followed by 0x0F does.
    if (address != kLastCheckedArea || checked_ != kFirstCheckedArea) return;
    checked_ = kLastCheckedArea;
    if (options.texts_after_memory_check) TellWhatItIs();
  }

  void OnUpdate(wire::Reader& in) {
    const auto update = in.record<Update>();
    if (!in.ok()) return;
    updates.push_back(update.runtime_path.str());
    updating = true;
    ReportUpdate(LOAD_MON, 0);
    ReportUpdate(FLASH_RUNTIME, 50);
    // Otherwise the update stays at 50 of 100 until FinishUpdate is called from outside.
    if (options.finishes_updates) FinishUpdate(SUCCESS);
  }

 public:
  void FinishUpdate(uint8_t status) {
    // Without an update under way nothing is sent, so each update is reported finished once at
    // most.
    if (!updating) return;
    updating = false;
    ReportUpdate(status, 100);
  }

  std::vector<std::string> updates;
  bool updating = false;

 private:
  void ReportUpdate(uint8_t status, uint32_t done) {
    UpdateStatus report{};
    report.rfp = options.index;
    report.progress.status = status;
    report.progress.done = done;
    report.progress.total = 100;
    Send(RFP_UPDATE_STATUS, wire::BytesOf(report));
  }

  // Serves only the link of its own; behind a card, power follows the up and down messages of the
  // cable.
  void OnControl(wire::Reader& in) {
    const uint8_t code = in.u8();
    const uint8_t value = in.u8();
    if (code == kIndication) indication = value;
    if (code == kPowerOff && powered) {
      // GoDown comes before the power is marked off, and its down report still reaches the server
      // because the link keeps running.
      GoDown();
      powered = false;
      ++power_cycles;
    }
    if (code == kPowerOn && !powered) {
      powered = true;
      ComeUp();
    }
  }

  WiredBaseStation& base_;
  Stream stream_;
  Timer reporting_;
  struct LateAnswer {
    std::chrono::milliseconds due;
    Bytes answer;
  };
  std::deque<LateAnswer> late_answers_;
  Timer answering_;
  size_t reads_ = 0;
  Fd cable_;
  // Each handler is declared after the descriptor that it watches, so it is destroyed before that
  // descriptor closes.
  IoHandler on_cable_;
  Fd voice_cable_;
  IoHandler on_voice_;
  Timer talking_;  // while up behind the card
  std::chrono::milliseconds next_voice_{};
  bool up_ = false;
  uint16_t checked_ = 0;  // the last of the memory check's reads
};

// The base class is built first and reads channels before the options are moved into the port.
// Open waits for the body because Indicate goes through port_, which must be set by then.
WiredBaseStation::WiredBaseStation(WiredBaseStationOptions options)
    : BaseStation(options.channels), port_(std::make_unique<Port>(*this, std::move(options))) {
  port_->Open();
}

// Defined here because the unique_ptr needs the complete Port to delete it, and the header only
// declares that class.
WiredBaseStation::~WiredBaseStation() = default;

void WiredBaseStation::Disconnect() { port_->Close(); }
void WiredBaseStation::Connect() { port_->Open(); }
void WiredBaseStation::ReportDown() { port_->GoDown(); }
void WiredBaseStation::ReportUp() { port_->ComeUp(); }
void WiredBaseStation::ReportDataErrors() { port_->ReportDataErrors(); }

bool WiredBaseStation::link_running() const { return port_->running; }
bool WiredBaseStation::powered() const { return port_->powered; }
uint8_t WiredBaseStation::indication() const { return port_->indication; }
bool WiredBaseStation::accepted_as_second_half() const { return port_->accepted_as_second_half; }
unsigned WiredBaseStation::rssi_table_requests() const { return port_->rssi_table_requests; }
unsigned WiredBaseStation::power_cycles() const { return port_->power_cycles; }
const std::map<uint16_t, uint8_t>& WiredBaseStation::memory() const { return port_->options.memory; }
unsigned WiredBaseStation::memory_writes() const { return port_->memory_writes; }
const std::vector<std::string>& WiredBaseStation::updates() const { return port_->updates; }
bool WiredBaseStation::updating() const { return port_->updating; }
void WiredBaseStation::FinishUpdate(uint8_t status) { port_->FinishUpdate(status); }

void WiredBaseStation::Indicate(Indication indication, uint8_t connection, ByteView data) {
  constexpr MacKind kKinds[] = {kConInd, kCoDataInd, kCoDtrInd, kDisInd};  // in the order of Indication
  port_->Send(RFP_MAC_DATA,
              wire::Writer{}.u8(kKinds[static_cast<size_t>(indication)]).u8(connection).bytes(data).view());
}

}  // namespace radio
