// A simulated IP base station. It speaks the real protocol over TCP, multicast, RTP and HTTP, on the
// program's event loop; one program can be all 1024.
//
//   radio::IpBaseStation base{{.serial = 1001}};
//   ASSERT_TRUE(RunUntil([&] { return base.is_up(); }));
//   handset.MoveTo(&base);
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/radio/air.h"
#include "proto/link/rfp.h"

namespace radio {

struct FirmwareVersion {
  std::string sw_pcs = "14A";
  std::string build;
};

struct IpBaseStationOptions {
  uint32_t serial = 1;
  SockAddr server = SockAddr::FromIpv4(0x7F000001, rfp_link::kPort);

  // Its own address. One that the server has too makes it the server's "local base station"; an empty one
  // leaves the choice to the system.
  SockAddr address = SockAddr::FromIpv4(0x7F000002);
  SockAddr subnet;

  std::string hw_pcs = "01A";
  FirmwareVersion firmware;
  uint32_t capabilities = RFP__CAPABILITIES__RADIO_SYNC | RFP__CAPABILITIES__MULTICAST;
  std::vector<uint8_t> neighbours;    // the RPNs that it hears
  std::map<uint8_t, uint8_t> levels;  // the RSSI at which it hears one of them, when not the usual

  // How long it stays away after it has lost its link, or has been told to reboot.
  std::chrono::milliseconds retry{1000};
};

class IpBaseStation : public BaseStation {
 public:
  // Starts connecting, and does so again whenever the link is lost.
  explicit IpBaseStation(IpBaseStationOptions options);
  ~IpBaseStation() override;

  void PowerOff();
  void PowerOn();

  // What the server gave it at its last start-up.
  uint8_t rpn() const;

  // The first line of an image is "<sw_pcs> <build>", which it runs from its next reboot.
  const FirmwareVersion& firmware() const;
  const std::string& fetched_image() const;
  unsigned reboots() const;

  // Voice paths that the server has allocated and not released.
  size_t voice_paths() const;

 private:
  void Indicate(Indication indication, uint8_t connection, ByteView data) override;

  class Link;
  std::unique_ptr<Link> link_;
};

}  // namespace radio
