// A simulated wired base station together with its port of the RFP line card: it opens the port's line-RFP
// link to the server as the card's interface process does, and speaks for the RFP behind it.
//
//   radio::WiredBaseStation base{{.index = 9}};
//   ASSERT_TRUE(RunUntil([&] { return base.is_up(); }));
//   handset.MoveTo(&base);
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/radio/air.h"
#include "lib/qsockaddr/sockaddr.h"
#include "lib/wire/fields.h"

namespace radio {

struct WiredBaseStationOptions {
  uint16_t index = 0;                    // the port within its shelf: (card slot - 1) * 8 + port
  uint16_t server_port = 0;              // 0: the link port of this program's environment
  uint32_t server_address = 0x7F000001;  // IPv4; that of another shelf's server on the LAN
  // At or above 0: it hangs at port index % 8 of the simulated RFP line card in that backplane slot, and
  // reaches the server through the card's driver and qif_bif instead of a link of its own. Then its
  // connections 0 to 3 speak on the port's four time slots (rfp_cable.h); a link of its own carries no voice.
  int card_slot = -1;
  uint8_t cable_delay = 5;

  // What the RFP tells of itself once it is up; an empty text is not sent.
  std::string part_number = "PN:90000500";
  std::string pcs = "PCS: 14A_";

  // As a real one, it tells them only after the server has read its memory at 0x0E and then 0x0F.
  bool texts_after_memory_check = true;

  // The second half of an 8-channel RFP names the RFP number of its first half once it is up.
  int first_half = -1;

  // Its NVM; what is not in it reads as 0xFF. By default it holds what the server wants of a BSG5-Q.
  std::map<uint16_t, uint8_t> memory = {{0x0E, 0}, {0x0F, 0},    {0x12, 0x22},
                                        {0x29, 0}, {0x39, 0xFF}, {0x3A, 0x95}};
  bool answers_reads = true;
  // How long it takes to answer each read, in turn, as a busy one does; the reads past these are answered at
  // once. Answers leave in the order of the reads, as on the line.
  std::vector<std::chrono::milliseconds> read_delays;
  // The reads, counted from 0, whose answers are lost on the line.
  std::set<size_t> lost_reads;
  // As a faulty one does: every read is answered with this many octets, whatever it asked for.
  std::optional<uint8_t> answer_length;

  // The fixed parts that it hears, by RFPI, and their RSSI: what it reports when the server asks for its
  // table.
  std::vector<std::pair<Octets<5>, uint8_t>> heard;

  // A firmware update is reported written at once, unless the test finishes it.
  bool finishes_updates = true;
  size_t channels = 8;
};

class WiredBaseStation : public BaseStation {
 public:
  // Connects at once. The port is powered and the RFP comes up when the server has taken the link.
  explicit WiredBaseStation(WiredBaseStationOptions options);
  ~WiredBaseStation() override;

  // The link is lost, as when the card's interface process ends.
  void Disconnect();
  void Connect();

  // The RFP reports itself down, or up again, on a link that stays.
  void ReportDown();
  void ReportUp();
  // The RFP has had too many data errors, and its port goes dark until the server powers it again.
  void ReportDataErrors();

  bool link_running() const;
  bool powered() const;
  uint8_t indication() const;  // what the port's LED shows
  bool accepted_as_second_half() const;
  unsigned rssi_table_requests() const;
  unsigned power_cycles() const;
  const std::map<uint16_t, uint8_t>& memory() const;
  unsigned memory_writes() const;  // the server's write requests

  // The runtime images that the server has asked it to flash, and the end of the one under way.
  const std::vector<std::string>& updates() const;
  bool updating() const;
  void FinishUpdate(uint8_t status = 13);

 private:
  void Indicate(Indication indication, uint8_t connection, ByteView data) override;

  class Port;
  std::unique_ptr<Port> port_;
};

}  // namespace radio
