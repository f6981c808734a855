// A chain of shelves of real programs, each with its own server, and wired base stations at the line-RFP
// links of any of them, which the test plays from its own loop. Handsets at them subscribe through their
// shelf to the master's database. The test's target needs add_dependencies(<name>_test programs).
//
//   Chassis chassis{3};
//   ASSERT_TRUE(chassis.AttachCards());
//   radio::WiredBaseStation& base = chassis.AddBaseStation(2, 0);  // port 0 of shelf 2
//   ASSERT_TRUE(chassis.BringUp());
//   chassis.AddHandset("1000", IpeiNumber(1000), base);
//   ASSERT_TRUE(chassis.SubscribeAll());
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <optional>

#include "host/radio/handset/handset.h"
#include "host/radio/wired_base_station.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/user_data.h"
#include "tests/support/emd_connection.h"
#include "tests/support/shelf.h"

namespace test {

class Chassis {
 public:
  static constexpr char kHandsetCode[] = "1234";

  explicit Chassis(unsigned shelves) {
    shelves_.emplace_back(ShelfOptions{.board = {"--shelf", Format("1/%u", shelves)}});
    for (unsigned shelf = 2; shelf <= shelves; ++shelf) {
      const Machine& machine =
          machines_.emplace_back(Format("shelf%u", shelf), Format("192.168.0.%u", shelf));
      shelves_.emplace_back(
          ShelfOptions{.board = {"--shelf", Format("%u/%u", shelf, shelves)}, .machine = &machine});
    }
  }

  // Then the test's own loop serves the base stations and handsets.
  [[nodiscard]] bool AttachCards() {
    if (!shelves_.front().AttachCards()) return false;
    QSFInit("chassis");
    return true;
  }

  radio::WiredBaseStation& AddBaseStation(unsigned shelf, uint16_t port) {
    return stations_.emplace_back(
        radio::WiredBaseStationOptions{.index = port, .server_address = kMasterAddress + shelf - 1});
  }

  [[nodiscard]] bool BringUp() {
    return JumpUntil([&] {
      Serve();
      return std::ranges::all_of(stations_, &radio::BaseStation::is_up);
    });
  }

  // As the web back end would: a user whose handset may subscribe with the access code. Its handset is at
  // the base station and subscribes.
  radio::Handset& AddHandset(const std::string& number, Ipei ipei, radio::BaseStation& base) {
    using enum UserField;
    wire::Writer request;
    WriteInfoSpec(request, BitOf(kIpei) | BitOf(kLocalNo) | BitOf(kLineType) | BitOf(kAccessCode));
    request.text(IpeiToString(ipei)).text(number).text(kHandsetCode).text(std::string_view{&kLineDect, 1});
    const Bytes answer = emd().Ask(UserDataEvent, EMD_USER_ADD_req, request.view());
    EXPECT_EQ(wire::Reader{answer}.record<EmdUserStatus>().status, DbStatus::kOk) << number;
    radio::Handset& handset = handsets_.emplace_back(radio::HandsetOptions{.ipei = ipei});
    handset.MoveTo(&base);
    handset.Subscribe(kHandsetCode);
    return handset;
  }

  [[nodiscard]] bool SubscribeAll() {
    return JumpUntil([&] {
      Serve();
      return std::ranges::all_of(handsets_, &radio::Handset::is_registered);
    });
  }

  // Lets the base stations and handsets work for a while.
  static void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds{50};
    while (std::chrono::steady_clock::now() < end) QSFRunOnce(std::chrono::milliseconds{5});
  }

  EmdConnection& emd() { return emd_ ? *emd_ : emd_.emplace(); }
  const std::list<radio::WiredBaseStation>& stations() const { return stations_; }
  std::list<radio::Handset>& handsets() { return handsets_; }

 private:
  static constexpr uint32_t kMasterAddress = 0xC0A80001;  // 192.168.0.1, the sandbox's own; shelf n is at .n

  std::list<Machine> machines_;
  std::list<Shelf> shelves_;
  std::list<radio::WiredBaseStation> stations_;
  std::list<radio::Handset> handsets_;
  std::optional<EmdConnection> emd_;
};

}  // namespace test
