// The wired base stations of a whole chassis: 8 shelves of real programs, each with its own server, and the
// 64 base stations at the line-RFP links of each, which the benchmark plays from its own loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "host/radio/handset/handset.h"
#include "host/radio/wired_base_station.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "proto/emd/user_data.h"
#include "proto/signal/rfp_process.h"
#include "tests/server/subscribers.h"
#include "tests/support/emd_connection.h"
#include "tests/support/shelf.h"

namespace test {
namespace {

constexpr unsigned kShelves = kMaxShelves;
constexpr uint32_t kMasterAddress = 0xC0A80001;  // 192.168.0.1, the sandbox's own; shelf n is at .n

constexpr char kHandsetCode[] = "1234";

// Lets the base stations and handsets work for a while.
void Serve() {
  const auto end = std::chrono::steady_clock::now() + 50ms;
  while (std::chrono::steady_clock::now() < end) QSFRunOnce(5ms);
}

// As the web back end would: a user whose handset may subscribe with the access code.
void AddUser(EmdConnection& emd, const std::string& number, Ipei ipei) {
  using enum UserField;
  wire::Writer request;
  WriteInfoSpec(request, BitOf(kIpei) | BitOf(kLocalNo) | BitOf(kLineType) | BitOf(kAccessCode));
  request.text(IpeiToString(ipei)).text(number).text(kHandsetCode).text(std::string_view{&kLineDect, 1});
  const Bytes answer = emd.Ask(UserDataEvent, EMD_USER_ADD_req, request.view());
  ASSERT_EQ(wire::Reader{answer}.record<EmdUserStatus>().status, DbStatus::kOk) << number;
}

TEST(Chassis, EightShelvesOfWiredBaseStations) {
  std::list<Machine> machines;
  std::list<Shelf> shelves;
  shelves.emplace_back(ShelfOptions{.board = {"--shelf", Format("1/%u", kShelves)}});
  for (unsigned shelf = 2; shelf <= kShelves; ++shelf) {
    const Machine& machine = machines.emplace_back(Format("shelf%u", shelf), Format("192.168.0.%u", shelf));
    shelves.emplace_back(
        ShelfOptions{.board = {"--shelf", Format("%u/%u", shelf, kShelves)}, .machine = &machine});
  }
  ASSERT_TRUE(shelves.front().AttachCards());

  QSFInit("capacity_bench");
  std::list<radio::WiredBaseStation> stations;
  for (unsigned shelf = 1; shelf <= kShelves; ++shelf) {
    for (uint16_t port = 0; port < kRfpPortsPerShelf; ++port)
      stations.emplace_back(
          radio::WiredBaseStationOptions{.index = port, .server_address = kMasterAddress + shelf - 1});
  }
  const bool all_up = JumpUntil([&] {
    Serve();
    return std::ranges::all_of(stations, &radio::BaseStation::is_up);
  });
  const auto up = std::ranges::count_if(stations, &radio::BaseStation::is_up);
  printf("count      %12td     wired base stations in service on %u shelves, target: %zu, %s\n", up, kShelves,
         stations.size(), all_up ? "met" : "MISSED");
  EXPECT_TRUE(all_up);

  EmdConnection emd;
  std::list<radio::Handset> handsets;
  auto station = stations.begin();
  for (unsigned shelf = 1; shelf <= kShelves; ++shelf, std::advance(station, kRfpPortsPerShelf)) {
    const Ipei ipei = IpeiNumber(static_cast<int>(100 + shelf));
    AddUser(emd, std::to_string(100 + shelf), ipei);
    radio::Handset& handset = handsets.emplace_back(radio::HandsetOptions{.ipei = ipei});
    handset.MoveTo(&*std::next(station, shelf));  // at a different port of each shelf
    handset.Subscribe(kHandsetCode);
  }
  const bool all_registered = JumpUntil([&] {
    Serve();
    return std::ranges::all_of(handsets, &radio::Handset::is_registered);
  });
  const auto registered = std::ranges::count_if(handsets, &radio::Handset::is_registered);
  printf("count      %12td     handsets subscribed through the shelf of their base station, target: %u, %s\n",
         registered, kShelves, all_registered ? "met" : "MISSED");
  EXPECT_TRUE(all_registered);
}

}  // namespace
}  // namespace test
