// The RFP line card in a backplane slot, as the server's CPU sees it: eight ports, each with its RFP's power
// switch, LED, DNIC line sync, CDV counter, an HDLC controller whose FIFOs pass whole frames at once and four
// voice channels on the shelf's time slots, and the card's UART, which reaches the RFP of the port whose DNIC
// pin is released.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "host/board/models/card.h"
#include "host/board/models/frame_queue.h"
#include "host/board/models/rfp_cable.h"
#include "lib/qsf/io.h"

namespace board {

class RfpCard : public Card {
 public:
  static constexpr uint16_t kDevice = 0x0100;
  static constexpr unsigned kPorts = 8;

  // A card of 8 ports has 12 sub-devices, one of 2 ports 6.
  explicit RfpCard(unsigned slot, unsigned ports = kPorts);

  uint16_t Read(uint32_t offset) override;
  void Write(uint32_t offset, uint16_t value) override;

  struct Port {
    uint16_t control = 0;  // power bit 3, LED bits 1, 2, 5, 6
    uint16_t cdv = 0;      // the raw count
    uint16_t dnic_control = 0;
    uint16_t hdlc_control = 0;
    std::vector<uint16_t> hdlc_control_writes;  // in order
    std::vector<uint16_t> refused;              // DNIC and HDLC control words that the FPGA does not take
    uint16_t hdlc_setup = 0;                    // the HDLC controller's last reset or enable word
    bool hdlc_starting = false;                 // that word waits for its start bits
    bool line = true;                           // the line reaches sync while the RFP is powered
    bool noise = false;                         // the HDLC receiver finds nothing but errors
    bool tx_stalled = false;  // the HDLC transmitter holds what it has and takes nothing more
    std::deque<uint16_t> rx;  // tagged bytes from the RFP
    Bytes tx;                 // the frame being written
    unsigned power_cycles = 0;
    // The RFP's own end of the link, when it plays one: its counters and the messages that it got.
    bool plays_rfp = false;
    uint8_t v_s = 0;
    uint8_t v_r = 0;
    std::vector<Bytes> heard;
    // The line to the wired base station beyond, which may be absent, and the voice that the station has sent
    // on its own clock for the ticks to come. It holds four frame periods when the board keeps time: the
    // station speaks late now and then, and then two at once.
    Fd cable;
    IoHandler on_cable;
    bool carries_messages = false;  // as the station was last told
    Fd voice_cable;
    IoHandler on_voice;
    FrameQueue<Bytes> voice{4};
  };

  Port& port(unsigned n) { return ports_[n]; }
  bool powered(unsigned n) const { return ports_[n].control & kPower; }
  uint16_t led_bits(unsigned n) const { return ports_[n].control & 0x66; }

  // The RFP of a port sends a frame (control byte first); its check is good unless told otherwise.
  void Send(unsigned n, ByteView frame, bool good = true);
  // The RFPs of these ports answer the driver: a reset frame at each power-on, an acknowledgement for each
  // numbered frame, whose message they keep.
  // Each also passes its messages on to a wired base station at the port's cable, and sends what that one
  // sends (rfp_cable.h).
  void PlayRfps(unsigned ports);
  // A numbered frame of such an RFP: the message, code first.
  void SendMessage(unsigned n, ByteView message);

  // "led": the card power LED's bits; "port N": the port's control bits; "send N HEX": the RFP sends a
  // message; "heard N": the messages that the RFP got since it was last asked, one per line.
  std::optional<std::string> Operate(Words words) override;

  // Whole frames from the driver to the RFP of a port.
  std::function<void(unsigned port, ByteView frame)> on_frame;

  // The UART: bytes from the RFP's boot loader, and what the driver sends it.
  void UartReceive(ByteView bytes) { uart_rx_.insert(uart_rx_.end(), bytes.begin(), bytes.end()); }
  std::function<void(uint8_t byte)> on_uart_transmit;
  uint16_t uart_config() const { return uart_config_; }

  // A boot loader behind the UART, with its load monitor, of generation 5 unless told otherwise, as that of
  // the BSG5-Q that a simulated wired base station is by default: it checks every checksum and keeps the
  // image. "loader" shows "size=N written=W last=L bad=B sum=S uart=U" and then each command other than a
  // block, in hex.
  struct Loader {
    enum Stage { kHeader, kMonitor, kCommands } stage = kHeader;
    Bytes input;
    size_t monitor_left = 0;
    uint8_t monitor_xor = 0;
    bool speed_switch = false;
    Bytes image;
    size_t written = 0;  // image bytes, counted block by block
    unsigned last_flags = 0;
    unsigned bad_checksums = 0;
    std::vector<Bytes> commands;
    std::deque<Bytes> answers;  // one at a time, some frame periods apart
    unsigned frames_waited = 0;
  };
  Loader& loader() { return loader_; }
  // "mute": the boot loader never answers; "generation N" (4, 5 or 6) is the boot loader's; "switches" counts
  // the RFP's power-ons in modem mode. "noise N" fills port N's HDLC receiver with errors, "cdv N RAW" sets
  // its CDV counter.
  bool mute_loader = false;
  unsigned loader_generation = 5;
  unsigned port_switches = 0;
  void ExchangeVoice(const VoiceStream& heard, VoiceStream& sent) override;

  uint16_t control() const { return control_; }
  uint16_t dnic_pins() const { return dnic_pins_; }
  void SetPll(uint16_t out_of_lock, uint16_t prolong, uint16_t short_count) {
    pll_ = {out_of_lock, prolong, short_count};
  }

  // Every write to the card's registers, in order: offset and value.
  const std::vector<std::pair<uint32_t, uint16_t>>& writes() const { return writes_; }

 private:
  static constexpr uint16_t kPower = 0x0008;

  uint16_t ReadPort(Port& port, uint32_t offset);
  void WritePort(unsigned n, uint32_t offset, uint16_t value);
  static bool TakesHdlcControl(Port& port, uint16_t value);
  void AnswerFrame(unsigned n, ByteView frame);
  void LoaderHears(uint8_t byte);
  void LoaderRuns(ByteView command);
  void OpenCable(unsigned n);
  void ToStation(unsigned n, RfpCableKind kind, ByteView bytes = {});
  void FromStation(unsigned n);
  void VoiceFromStation(unsigned n);
  void CarryVoice(unsigned n, const VoiceStream& heard, VoiceStream& sent);
  void RunLoader();

  unsigned slot_;

  std::array<Port, kPorts> ports_;
  uint16_t control_ = 0x0800;  // the card is well
  uint16_t uart_config_ = 0;
  uint16_t dnic_pins_ = 0;
  std::array<uint16_t, 3> pll_{};
  std::deque<uint8_t> uart_rx_;
  Loader loader_;
  std::vector<std::pair<uint32_t, uint16_t>> writes_;
};

}  // namespace board
