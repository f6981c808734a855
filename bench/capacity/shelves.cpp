// The wired base stations of a whole chassis: 8 shelves of real programs, each with its own server, and the
// 64 base stations at the line-RFP links of each, which the benchmark plays from its own loop. A handset at
// every base station of every shelf subscribes through it to the master's database, and those of the first
// four shelves call those of the last four, all at once.
#include "proto/signal/rfp_process.h"
#include "tests/server/dect/chassis.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

constexpr unsigned kShelves = kMaxShelves;
// One at each base station: 256 calls at once.
constexpr unsigned kHandsetsPerShelf = kRfpPortsPerShelf;
constexpr std::chrono::seconds kPatienceForCalls{120};

// The handset of that shelf and place, at a port of its own.
std::string NumberOf(unsigned shelf, unsigned place) { return std::to_string(1000 + 100 * shelf + place); }
uint16_t PortOf(unsigned shelf, unsigned place) {
  return static_cast<uint16_t>((shelf + place) % kRfpPortsPerShelf);
}

TEST(Chassis, EightShelvesOfWiredBaseStations) {
  Chassis chassis{kShelves};
  ASSERT_TRUE(chassis.AttachCards());
  std::vector<radio::WiredBaseStation*> ports;
  for (unsigned shelf = 1; shelf <= kShelves; ++shelf) {
    for (uint16_t port = 0; port < kRfpPortsPerShelf; ++port)
      ports.push_back(&chassis.AddBaseStation(shelf, port));
  }
  const bool all_up = chassis.BringUp();
  const auto up = std::ranges::count_if(chassis.stations(), &radio::BaseStation::is_up);
  printf("count      %12td     wired base stations in service on %u shelves, target: %zu, %s\n", up, kShelves,
         ports.size(), all_up ? "met" : "MISSED");
  EXPECT_TRUE(all_up);

  // The handsets subscribe shelf by shelf; it is the calls that come all at once. The simulated bus has no
  // pace of its own, so 448 subscriptions from seven shelves at once can outrun the master's receive ring,
  // and a simulated handset whose connection lost a frame waits for ever.
  std::vector<radio::Handset*> callers, callees;
  bool all_registered = true;
  for (unsigned shelf = 1; shelf <= kShelves; ++shelf) {
    for (unsigned place = 0; place < kHandsetsPerShelf; ++place) {
      const Ipei ipei = IpeiNumber(static_cast<int>(100 * shelf + place));
      radio::WiredBaseStation& base = *ports[(shelf - 1) * kRfpPortsPerShelf + PortOf(shelf, place)];
      radio::Handset& handset = chassis.AddHandset(NumberOf(shelf, place), ipei, base);
      (shelf <= kShelves / 2 ? callers : callees).push_back(&handset);
    }
    all_registered = chassis.SubscribeAll() && all_registered;
  }
  const std::list<radio::Handset>& handsets = chassis.handsets();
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
        Chassis::Serve();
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
        Chassis::Serve();
        return std::ranges::all_of(callers, in_state(radio::Phone::State::kIdle)) &&
               std::ranges::all_of(callees, in_state(radio::Phone::State::kIdle));
      },
      kPatienceForCalls);
  EXPECT_TRUE(all_idle) << "calls not released";
}

}  // namespace
}  // namespace test
