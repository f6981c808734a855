/*
 * Plays the card's registers for the driver, and behind them the RFPs, their shared boot loader
 * and the cables to the wired base stations. Register writes bring power edges and finished
 * frames, which drive a port's simulated RFP; its replies queue as tagged bytes for later reads.
 * Messages from a station enter through a socket handler and become numbered frames, and what the
 * driver sends goes the other way. ExchangeVoice is the clock: each call carries one frame period
 * of voice and may release one loader answer.
 */
#include "host/board/models/rfp_card.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "lib/qsf/text.h"
#include "lib/wire/writer.h"

namespace board {
namespace {

enum CardRegister : uint32_t {
  kControl = 0x00,
  kUartStatus = 0x02,
  kUartConfig = 0x04,
  kUartData = 0x06,
  kDnicPins = 0x08,
  kPllOutOfLock = 0x0A,
  kPllProlong = 0x0C,
  kPllShort = 0x0E,
};

enum PortRegister : uint32_t {
  kPortControl = 0x00,
  kCdv = 0x02,
  kDnicControl = 0x04,
  kHdlcData = 0x20,
  kHdlcStatus = 0x22,
};

// Lower offsets are the card's own registers. Port n's block starts at 0x200 + 0x400 n, so offset
// 0x622 is register 0x22 of port 1, its HDLC status.
constexpr uint32_t kPortBlock = 0x200;
constexpr uint16_t kDnicConfiguration = 0x28;  // the only word that the DNIC control takes
// The HDLC controller is set up with a word, reset 0x00 or enable 0x51, that the start bits 0x22 follow at
// once; after that it takes the set-up word with 0x20 (a receive pass) or with 0x02 (a send), and nothing
// else.
constexpr uint16_t kHdlcReset = 0x00;
// So 0x51 is followed by 0x73; after that 0x71 is a receive pass and 0x53 a send.
constexpr uint16_t kHdlcEnable = 0x51;
constexpr uint16_t kHdlcStart = 0x22;
constexpr uint16_t kHdlcReceived = 0x20;
constexpr uint16_t kHdlcSend = 0x02;
constexpr uint32_t kPortStride = 0x400;
constexpr uint16_t kSync = 0x0010;  // with the power bit: the DNIC is in sync
constexpr uint16_t kReceived = 0x0100;
constexpr uint16_t kRxError = 0x8000;
constexpr uint16_t kRxData = 0x4000;
constexpr uint16_t kTxEmptyAndIdle = 0x00C0;
constexpr uint16_t kTxStalled = 0x0005;  // sending, with five bytes still to go
constexpr uint16_t kLastByte = 0x0100;
constexpr size_t kFifoDepth = 63;

// The tag sits above the byte in a word of the receive FIFO: a good frame's last byte 0x41 reads
// as 0x241.
enum Tag : uint16_t { kPacket = 0, kFirst = 0x100, kGoodFcs = 0x200, kBadFcs = 0x300 };

std::vector<SubDevice> SubDevices(unsigned ports) {
  // Sub-devices of their own type, so that only the card itself is the driver's.
  return std::vector<SubDevice>(ports == 2 ? 6 : 12, SubDevice{.type = 0x10});
}

}  // namespace

// A current edition: the service report warns of the pre-release one and of one that a shorted port harms.
RfpCard::RfpCard(unsigned slot, unsigned ports)
    : Card(MakeEeprom({.device = kDevice,
                       .pcs = "03A_",
                       .serial_no = 0x01010000 | slot,
                       .sub_devices = SubDevices(ports)})),
      slot_(slot) {}

void RfpCard::PlayRfps(unsigned ports) {
  for (unsigned n = 0; n < ports && n < kPorts; ++n) {
    ports_[n].plays_rfp = true;
    OpenCable(n);
  }
}

void RfpCard::OpenCable(unsigned n) {
  Port& port = ports_[n];
  port.cable = BindRfpCableEnd({slot_, n, RfpCableEnd::kCard});
  port.voice_cable = BindRfpCableEnd({slot_, n, RfpCableEnd::kCard, RfpCableWire::kVoice});
  if (!port.cable || !port.voice_cable) return;
  port.on_cable = RegisterIOHandler(
      port.cable.get(), EPOLLIN, [this, n](uint32_t) { FromStation(n); }, "rfp cable");
  port.on_voice = RegisterIOHandler(
      port.voice_cable.get(), EPOLLIN, [this, n](uint32_t) { VoiceFromStation(n); }, "rfp cable voice");
}

// What is sent while no station listens is lost, as on a wire.
void RfpCard::ToStation(unsigned n, RfpCableKind kind, ByteView bytes) {
  const bool voice = kind == RfpCableKind::kVoice;
  const Fd& fd = voice ? ports_[n].voice_cable : ports_[n].cable;
  if (!fd) return;
  SendOnRfpCable(fd,
                 {slot_, n, RfpCableEnd::kStation, voice ? RfpCableWire::kVoice : RfpCableWire::kMessages},
                 kind, bytes);
}

// Only a powered RFP speaks.
void RfpCard::FromStation(unsigned n) {
  uint8_t datagram[kRfpCableDatagram];
  // The socket does not block, so this empties it and ends when nothing is left. Messages for an
  // RFP without power are read and dropped, not kept for its next start.
  for (ssize_t size = 0; (size = recv(ports_[n].cable.get(), datagram, sizeof datagram, 0)) > 0;) {
    if (datagram[0] == static_cast<uint8_t>(RfpCableKind::kMessage) && powered(n))
      SendMessage(n, {datagram + 1, static_cast<size_t>(size) - 1});
    // A station that comes late has missed the kUp that the reset frame caused, so its hello
    // repeats it.
    if (datagram[0] == static_cast<uint8_t>(RfpCableKind::kHello) && ports_[n].carries_messages)
      ToStation(n, RfpCableKind::kUp);
  }
}

void RfpCard::VoiceFromStation(unsigned n) {
  Port& port = ports_[n];
  uint8_t datagram[kRfpCableDatagram];
  for (ssize_t size = 0; (size = recv(port.voice_cable.get(), datagram, sizeof datagram, 0)) > 0;) {
    const ByteView body{datagram + 1, static_cast<size_t>(size) - 1};
    // Only 4 * 80 = 320 octets of voice are queued: CarryVoice copies that many without a check of
    // its own.
    if (datagram[0] != static_cast<uint8_t>(RfpCableKind::kVoice) || body.size() != kRfpVoiceBytes ||
        !powered(n))
      continue;
    port.voice.Push(Bytes(body.begin(), body.end()));
  }
}

// The port's channels hear their time slots, and send on them what the station has said by the tick's time.
// What has come is read first: while the board catches up, its handlers have not run.
void RfpCard::CarryVoice(unsigned n, const VoiceStream& heard, VoiceStream& sent) {
  Port& port = ports_[n];
  // Clearing the queue keeps voice from before a power cut from being heard after the next
  // power-on.
  if (!port.voice_cable || !powered(n)) {
    port.voice.clear();
    return;
  }
  // Slot 2, port 3, channel 1 is time slot 2 * 32 + 3 * 4 + 1 = 77.
  const unsigned first = slot_ * kTimeSlotsOfACard + n * kRfpVoiceChannels;
  wire::Writer to_station;
  for (unsigned c = 0; c < kRfpVoiceChannels; ++c) to_station.bytes(heard.Get(first + c));
  ToStation(n, RfpCableKind::kVoice, to_station.view());
  VoiceFromStation(n);
  const std::optional<Bytes> said = port.voice.Take();
  if (!said) return;
  for (unsigned c = 0; c < kRfpVoiceChannels; ++c) {
    VoiceFrame frame;
    std::copy_n(said->begin() + c * frame.size(), frame.size(), frame.begin());
    sent.Set(first + c, frame);
  }
}

// Queues the whole frame, however long. The first tag wins over the last, so a frame of one byte
// has no end mark; the bare control bytes sent in this file are therefore followed by a zero that
// carries it.
void RfpCard::Send(unsigned n, ByteView frame, bool good) {
  for (size_t i = 0; i < frame.size(); ++i) {
    const uint16_t tag = i == 0 ? kFirst : i + 1 == frame.size() ? (good ? kGoodFcs : kBadFcs) : kPacket;
    ports_[n].rx.push_back(tag | frame[i]);
  }
}

uint16_t RfpCard::Read(uint32_t offset) {
  if (offset >= kPortBlock) {
    const unsigned n = (offset - kPortBlock) / kPortStride;
    if (n < kPorts) return ReadPort(ports_[n], (offset - kPortBlock) % kPortStride);
    return 0xFFFF;
  }
  switch (offset) {
    case kControl: return control_;
    case kUartStatus: return uart_rx_.empty() ? 0 : kReceived;
    case kUartConfig: return uart_config_;
    case kUartData: {
      if (uart_rx_.empty()) return 0;
      const uint8_t byte = uart_rx_.front();
      uart_rx_.pop_front();
      return byte;
    }
    case kDnicPins: return dnic_pins_;
    case kPllOutOfLock: return pll_[0];
    case kPllProlong: return pll_[1];
    case kPllShort: return pll_[2];
    default: return 0xFFFF;
  }
}

uint16_t RfpCard::ReadPort(Port& port, uint32_t offset) {
  switch (offset) {
    // Sync is worked out at each read and never stored, so it goes as soon as the power or the
    // line does.
    case kPortControl: return port.control | ((port.control & kPower) && port.line ? kSync : 0);
    case kCdv: return port.cdv;
    case kHdlcData: {
      // Under noise the queued bytes stay where they are.
      if (port.noise || port.rx.empty()) return kBadFcs;
      const uint16_t word = port.rx.front();
      port.rx.pop_front();
      return word;
    }
    case kHdlcStatus: {
      const uint16_t tx = port.tx_stalled ? kTxStalled : kTxEmptyAndIdle;
      if (port.noise) return kRxError | kRxData | kFifoDepth << 8 | tx;
      // The level fills bits 8 to 13: five bytes waiting and an idle transmitter read as 0x4000 |
      // 0x0500 | 0x00C0 = 0x45C0. The queue may hold more than 63, and a level of 64 would run
      // into the kRxData bit.
      const size_t level = std::min(port.rx.size(), kFifoDepth);
      return (level ? kRxData : 0) | level << 8 | tx;
    }
    default: return 0xFFFF;
  }
}

void RfpCard::Write(uint32_t offset, uint16_t value) {
  writes_.emplace_back(offset, value);
  if (offset >= kPortBlock) {
    const unsigned n = (offset - kPortBlock) / kPortStride;
    if (n < kPorts) WritePort(n, (offset - kPortBlock) % kPortStride, value);
    return;
  }
  switch (offset) {
    case kControl: control_ = value; break;
    case kUartConfig:
      // Command 0x6A only arms this. The answer is queued once the low 12 bits change; writing the
      // same ones again leaves the loader waiting.
      if (loader_.speed_switch && (value & 0x0FFF) != (uart_config_ & 0x0FFF)) {
        loader_.speed_switch = false;
        loader_.answers.push_back({0x0A, 0x0A});  // at the new speed
      }
      uart_config_ = value;
      break;
    case kUartData:
      if (on_uart_transmit) on_uart_transmit(value & 0xFF);
      LoaderHears(value & 0xFF);
      break;
    case kDnicPins: dnic_pins_ = value; break;
    default: break;
  }
}

void RfpCard::WritePort(unsigned n, uint32_t offset, uint16_t value) {
  Port& port = ports_[n];
  switch (offset) {
    // Both power edges are judged against the old control word, so it must be replaced only after
    // them.
    case kPortControl:
      if ((port.control & kPower) && !(value & kPower)) {
        ++port.power_cycles;
        port.carries_messages = false;
        ToStation(n, RfpCableKind::kDown);
      }
      // With all nine DNIC pins set but this port's, the RFP starts in its boot loader and sends
      // no boot frame; for port 2 the pins must be 0x1FB. The fresh Loader drops the image and the
      // answers of an earlier load.
      if (!(port.control & kPower) && (value & kPower) && port.plays_rfp &&
          dnic_pins_ == (0x1FF & ~(1u << n))) {
        loader_ = Loader{};
        ++port_switches;
        if (!mute_loader) loader_.answers.push_back(Bytes(loader_generation == 4 ? 2 : 4, 0x02));  // STX
      } else if (!(port.control & kPower) && (value & kPower) && port.plays_rfp) {
        port.v_s = port.v_r = 0;
        Send(n, Bytes{0x80, 0});  // the RFP has booted
      }
      port.control = value & ~kSync;
      if (!(value & kPower)) port.rx.clear();
      break;
    case kDnicControl:
      if (value != kDnicConfiguration) port.refused.push_back(value);
      port.dnic_control = value;
      break;
    case kHdlcStatus:
      port.hdlc_control_writes.push_back(value);
      // Called once per write, since the check also moves the set-up sequence on. A refused word
      // is recorded but still becomes the register's value.
      if (!TakesHdlcControl(port, value)) port.refused.push_back(value);
      port.hdlc_control = value;
      break;
    case kHdlcData:
      port.tx.push_back(value & 0xFF);
      // Bytes gather until one has the last-byte bit. A frame that ends while the port is without
      // power is dropped whole.
      if (value & kLastByte) {
        const Bytes frame = std::move(port.tx);
        port.tx.clear();
        if (!(port.control & kPower)) break;
        if (on_frame) on_frame(n, frame);
        if (port.plays_rfp && frame.size() >= 1 && frame[0] == 0x80) {
          port.carries_messages = true;
          ToStation(n, RfpCableKind::kUp);
        }
        if (port.plays_rfp) AnswerFrame(n, frame);
      }
      break;
    default: break;
  }
}

// The word after a set-up word ends the wait whether or not it fits. After 0x51 only 0x73 is
// taken; a 0x71 in its place is refused, but a second 0x71 is accepted.
bool RfpCard::TakesHdlcControl(Port& port, uint16_t value) {
  if (std::exchange(port.hdlc_starting, false)) return value == (port.hdlc_setup | kHdlcStart);
  if (value == kHdlcReset || value == kHdlcEnable) {
    port.hdlc_setup = value;
    port.hdlc_starting = true;
    return true;
  }
  return value == (port.hdlc_setup | kHdlcReceived) || value == (port.hdlc_setup | kHdlcSend);
}

void RfpCard::ExchangeVoice(const VoiceStream& heard, VoiceStream& sent) {
  for (unsigned n = 0; n < kPorts; ++n) CarryVoice(n, heard, sent);
  RunLoader();
}

// A loader takes its time: an answer follows the one before it three frame periods later.
void RfpCard::RunLoader() {
  // The counter moves only while an answer waits and the driver has read all of the one before.
  // The third such call delivers it.
  if (loader_.answers.empty() || !uart_rx_.empty() || ++loader_.frames_waited < 3) return;
  loader_.frames_waited = 0;
  UartReceive(loader_.answers.front());
  loader_.answers.pop_front();
}

// Takes the driver's bytes through three stages: a header, the monitor whose length it gives, then
// commands until a new Loader replaces this one. Answers are only queued here, and RunLoader sends
// them.
void RfpCard::LoaderHears(uint8_t byte) {
  Loader& l = loader_;
  l.input.push_back(byte);
  switch (l.stage) {
    case Loader::kHeader:
      if (l.input.size() < 3) return;
      // The low byte comes first: 0x34 0x02 announces 0x0234 = 564 bytes.
      l.monitor_left = l.input[1] | l.input[2] << 8;
      l.monitor_xor = 0;
      l.stage = Loader::kMonitor;
      l.input.clear();
      if (loader_generation == 4) l.answers.push_back({0x06});  // the header is taken
      return;
    case Loader::kMonitor:
      l.monitor_xor ^= byte;
      l.input.clear();
      if (--l.monitor_left) return;
      if (loader_generation != 4) l.answers.push_back({l.monitor_xor});
      l.answers.push_back({0x0A});  // the monitor runs
      l.stage = Loader::kCommands;
      return;
    case Loader::kCommands: {
      if (l.input.size() < 3) return;
      const size_t length = l.input[1] | l.input[2] << 8;
      if (l.input.size() < 3 + length + 1) return;
      // The checksum covers the body alone, modulo 256: 0xF0 0x20 adds up to 0x110, so the byte
      // after it must be 0x10. A mismatch is counted, and the command still runs and is answered.
      uint8_t sum = 0;
      for (size_t i = 3; i < 3 + length; ++i) sum += l.input[i];
      if (l.input[0] != 0x4D || sum != l.input.back()) ++l.bad_checksums;
      LoaderRuns(l.input);
      l.input.clear();
      return;
    }
  }
}

// The message comes with its three bytes of head, so the command is byte 3 and its arguments start
// at byte 4. Image blocks stay out of the command list; an unknown command is listed but gets no
// answer.
void RfpCard::LoaderRuns(ByteView message) {
  Loader& l = loader_;
  const uint8_t command = message[3];
  if (command != 0x63) l.commands.emplace_back(message.begin(), message.end());
  switch (command) {
    // The answer follows when the driver changes the UART's configuration.
    case 0x6A: l.speed_switch = true; return;
    case 0x68: l.answers.push_back({0x06, 0x0A}); return;
    case 0x71: l.answers.push_back(loader_generation == 6 ? Bytes{0x06, 0x0A} : Bytes{0x0A, 0x0A}); return;
    case 0x65: l.answers.push_back({0x06, 0xFF, 0xFF, 0x0A}); return;
    case 0x63: {
      // Generation 6 has a last-block flag before the data.
      const uint32_t address = message[4] | message[5] << 8 | message[6] << 16 | message[7] << 24;
      const size_t length = message[8] | message[9] << 8;
      const size_t data = loader_generation == 6 ? 11 : 10;
      if (loader_generation == 6) l.last_flags += message[10];
      // Blocks may come in any order: the image grows to the highest end seen, with zeros in the
      // gaps. 0x80 bytes at 0x100 make it at least 0x180 long.
      if (l.image.size() < address + length) l.image.resize(address + length);
      std::copy_n(message.begin() + data, length, l.image.begin() + address);
      l.written += length;
      uint8_t sum = 0;
      for (size_t i = 0; i < length; ++i) sum += message[data + i];
      l.answers.push_back(loader_generation == 4   ? Bytes{0x06, sum}
                          : loader_generation == 5 ? Bytes{0x06}
                                                   : Bytes{0x06, 0x0A});
      return;
    }
    default: return;
  }
}

void RfpCard::AnswerFrame(unsigned n, ByteView frame) {
  Port& port = ports_[n];
  // Only numbered frames, with top bits 00, are taken, and only with the expected number in bits 3
  // to 5. A repeat is neither kept nor acknowledged.
  if (frame.empty() || (frame[0] & 0xC0) != 0 || (frame[0] >> 3 & 7) != port.v_r) return;
  port.v_r = (port.v_r + 1) & 7;
  port.heard.emplace_back(frame.begin() + 1, frame.end());
  ToStation(n, RfpCableKind::kMessage, port.heard.back());
  // The acknowledgement names the frame just taken, not the next one expected: control byte 0x10
  // has number 2, moves v_r to 3 and is answered with 0x42.
  Send(n, Bytes{static_cast<uint8_t>(0x40 | ((port.v_r - 1) & 7)), 0});
}

void RfpCard::SendMessage(unsigned n, ByteView message) {
  Port& port = ports_[n];
  // Bits 3 to 5 number this frame, and bits 0 to 2 name the last one received. Before there is one
  // that is 7, so the first two frames after power-on start with 0x07 and 0x0F.
  const auto control = static_cast<uint8_t>(port.v_s << 3 | ((port.v_r - 1) & 7));
  port.v_s = (port.v_s + 1) & 7;
  Send(n, wire::Writer{}.u8(control).bytes(message).view());
}

std::optional<std::string> RfpCard::Operate(Words words) {
  if (words.size() == 1 && words[0] == "switches") return std::to_string(port_switches);
  if (words.size() == 1 && words[0] == "led") return Format("%04x", control_ & 0x66);
  // A command of one word gets 0 here, so that "mute" and "loader" pass the port check.
  const std::optional<unsigned> n = words.size() >= 2 ? ParseNumber<unsigned>(words[1]) : 0;
  if (!n || *n >= kPorts) return std::nullopt;
  if (words.size() == 2 && words[0] == "port") return Format("%04x", ports_[*n].control);
  if (words.size() == 3 && words[0] == "send") {
    const std::optional<Bytes> message = wire::FromHex(words[2]);
    if (!message) return std::nullopt;
    SendMessage(*n, *message);
    return "";
  }
  if (words.size() == 1 && words[0] == "mute") {
    mute_loader = true;
    return "";
  }
  if (words.size() == 2 && words[0] == "generation" && *n >= 4 && *n <= 6) {
    loader_generation = *n;
    return "";
  }
  if (words.size() == 2 && words[0] == "noise") {
    ports_[*n].noise = true;
    return "";
  }
  const std::optional<uint16_t> raw = words.size() == 3 ? ParseNumber<uint16_t>(words[2]) : std::nullopt;
  if (words[0] == "cdv" && raw) {
    ports_[*n].cdv = *raw;
    return "";
  }
  if (words.size() == 1 && words[0] == "loader") {
    unsigned sum = 0;
    // Each byte is weighted by its place, so that swapped bytes show: 1, 2 gives 1 * 1 + 2 * 2 =
    // 5, but 2, 1 gives 4.
    for (size_t i = 0; i < loader_.image.size(); ++i) sum += loader_.image[i] * (i % 251 + 1);
    std::string text = Format("size=%zu written=%zu last=%u bad=%u sum=%u uart=%04x\n", loader_.image.size(),
                              loader_.written, loader_.last_flags, loader_.bad_checksums, sum, uart_config_);
    for (const Bytes& command : loader_.commands) text += wire::ToHex(command) + "\n";
    return text;
  }
  if (words.size() == 2 && words[0] == "heard") {
    std::string lines;
    for (const Bytes& message : ports_[*n].heard) lines += wire::ToHex(message) + "\n";
    ports_[*n].heard.clear();
    return lines;
  }
  return std::nullopt;
}

}  // namespace board
