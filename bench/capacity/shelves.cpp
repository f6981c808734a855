// The wired base stations of a whole chassis: 8 shelves of real programs, each with its own server, and the
// 64 base stations at the line-RFP links of each, which the benchmark plays from its own loop. Handsets at
// the base stations of every shelf subscribe through it to the master's database, and those of the first
// four shelves call those of the last four, all at once.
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
constexpr unsigned kHandsetsPerShelf = 32;
constexpr std::chrono::seconds kPatienceForCalls{120};

// The handset of that shelf and place, at a port of its own.
std::string NumberOf(unsigned shelf, unsigned place) { return std::to_string(1000 + 100 * shelf + place); }
uint16_t PortOf(unsigned shelf, unsigned place) {
  return static_cast<uint16_t>((shelf + place) % kRfpPortsPerShelf);
}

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
  std::vector<radio::WiredBaseStation*> ports{stations.size()};
  std::ranges::transform(stations, ports.begin(), [](radio::WiredBaseStation& base) { return &base; });
  std::list<radio::Handset> handsets;
  std::vector<radio::Handset*> callers, callees;
  for (unsigned shelf = 1; shelf <= kShelves; ++shelf) {
    for (unsigned place = 0; place < kHandsetsPerShelf; ++place) {
      const Ipei ipei = IpeiNumber(static_cast<int>(100 * shelf + place));
      AddUser(emd, NumberOf(shelf, place), ipei);
      radio::Handset& handset = handsets.emplace_back(radio::HandsetOptions{.ipei = ipei});
      handset.MoveTo(ports[(shelf - 1) * kRfpPortsPerShelf + PortOf(shelf, place)]);
      handset.Subscribe(kHandsetCode);
      (shelf <= kShelves / 2 ? callers : callees).push_back(&handset);
    }
  }
  const bool all_registered = JumpUntil([&] {
    Serve();
    return std::ranges::all_of(handsets, &radio::Handset::is_registered);
  });
  const auto registered = std::ranges::count_if(handsets, &radio::Handset::is_registered);
  printf(
      "count      %12td     handsets subscribed through the shelf of their base station, target: %zu, %s\n",
      registered, handsets.size(), all_registered ? "met" : "MISSED");
  ASSERT_TRUE(all_registered);

  // The caller at a place of a shelf calls the handset at that place four shelves on.
  const auto in_state = [](radio::Phone::State state) {
    return [state](radio::Handset* handset) { return handset->phone().state() == state; };
  };
  for (radio::Handset* callee : callees) callee->phone().on_ring = [callee] { callee->phone().Answer(); };
  for (size_t i = 0; i < callers.size(); ++i) {
    const unsigned shelf = static_cast<unsigned>(i / kHandsetsPerShelf) + 1 + kShelves / 2;
    callers[i]->phone().Dial(NumberOf(shelf, i % kHandsetsPerShelf));
  }
  const auto connected = [&] {
    return std::ranges::count_if(callers, in_state(radio::Phone::State::kConnected)) +
           std::ranges::count_if(callees, in_state(radio::Phone::State::kConnected));
  };
  // Calls take no timer to connect or end, but each jump of the clock would run the timers of the shelves'
  // programs ahead of their answers: the calls are left to the pace of the wall clock.
  const bool all_connected = WaitUntil(
      [&] {
        Serve();
        return connected() == std::ssize(handsets);
      },
      kPatienceForCalls);
  printf(
      "count      %12td     calls at once between wired base stations of different shelves, target: %zu, "
      "%s\n",
      connected() / 2, callers.size(), all_connected ? "met" : "MISSED");
  EXPECT_TRUE(all_connected);

  for (radio::Handset* caller : callers) caller->phone().HangUp();
  const bool all_idle = WaitUntil(
      [&] {
        Serve();
        return std::ranges::all_of(callers, in_state(radio::Phone::State::kIdle)) &&
               std::ranges::all_of(callees, in_state(radio::Phone::State::kIdle));
      },
      kPatienceForCalls);
  EXPECT_TRUE(all_idle) << "calls not released";
}

}  // namespace
}  // namespace test
