// Pages on a chain of shelves of real programs, more at once than the shelf bus's rings of 1023 frames could
// hold if each went once for every further shelf.
#include <map>
#include <set>

#include "lib/platform/attribute.h"
#include "proto/device/shelf_link.h"
#include "proto/emd/msf.h"
#include "proto/link/air.h"
#include "tests/server/dect/chassis.h"
#include "tests/server/subscribers.h"

namespace test {
namespace {

constexpr unsigned kShelves = 3;
constexpr unsigned kMasterPorts = 8;  // through which the handsets subscribe
constexpr unsigned kPagedHandsets = 600;
constexpr unsigned kPagesEach = 5;  // before the server gives up on a handset that does not answer
constexpr std::chrono::milliseconds kPageInterval{1600};
// A margin for whatever else the master sends on the bus while the pages go.
constexpr uint64_t kOtherFrames = 20;
constexpr Octets<8> kPlainMessage{0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00};

// Hears what its base station sends to every handset in range.
class Listener : public radio::Portable {
 public:
  std::map<Pmid, unsigned> pages;

  unsigned total() const {
    unsigned all = 0;
    for (const auto& [pmid, count] : pages) all += count;
    return all;
  }

 private:
  void OnPage(ByteView data) override {
    if (const auto* page = wire::View<air::Page>(data)) ++pages[page->pmid];
  }
};

// The frames that this shelf's multi-link driver has taken to send.
uint64_t FramesSent() {
  const std::string stats = platform::ReadAttribute(MULTILINK_ATTRIBUTES "multilink_stats").value_or("");
  uint64_t sent = 0;
  for (const std::string_view label : {"from_user_msg_h_cnt: ", "from_user_msg_l_cnt: "}) {
    const size_t at = stats.find(label);
    if (at != std::string::npos) sent += std::stoull(stats.substr(at + label.size()));
  }
  return sent;
}

TEST(ShelfPaging, EachShelfHearsEveryPageOnceAndTheBusCarriesItOnce) {
  Chassis chassis{kShelves};
  ASSERT_TRUE(chassis.AttachCards());
  std::vector<radio::WiredBaseStation*> homes;
  for (uint16_t port = 0; port < kMasterPorts; ++port) homes.push_back(&chassis.AddBaseStation(1, port));
  std::vector<Listener> listeners(kShelves);
  listeners[0].MoveTo(homes[0]);
  for (unsigned shelf = 2; shelf <= kShelves; ++shelf)
    listeners[shelf - 1].MoveTo(&chassis.AddBaseStation(shelf, 0));
  ASSERT_TRUE(chassis.BringUp());

  std::set<Pmid> paged;
  for (unsigned i = 0; i < kPagedHandsets; ++i) {
    const int serial = static_cast<int>(1000 + i);
    chassis.AddHandset(std::to_string(serial), IpeiNumber(serial), *homes[i % homes.size()]);
  }
  ASSERT_TRUE(chassis.SubscribeAll());
  for (radio::Handset& handset : chassis.handsets()) {
    handset.MoveTo(nullptr);
    paged.insert(PpidToPmid(handset.ppid()));
  }
  for (Listener& listener : listeners) listener.pages.clear();

  // Each is paged once as its message comes. The repeats of them all come in one go when the clock jumps,
  // and the rest at the pace of the wall clock.
  const uint64_t sent_before = FramesSent();
  for (unsigned i = 0; i < kPagedHandsets; ++i)
    chassis.emd().Send(
        MsfEvent, MSF_SETUP_req,
        wire::Writer{}.bytes(kPlainMessage).text(std::to_string(1000 + i)).text("Hi").text("").view());
  const auto heard_all = [&](unsigned times) {
    Chassis::Serve();
    return std::ranges::all_of(
        listeners, [&](const Listener& listener) { return listener.total() >= times * kPagedHandsets; });
  };
  ASSERT_TRUE(WaitUntil([&] { return heard_all(1); }));
  JumpClock(kPageInterval);
  unsigned failed = 0;
  EXPECT_TRUE(WaitUntil([&] {
    Chassis::Serve();
    while (const auto release = chassis.emd().Take(MsfEvent, MSF_RELEASE_ind))
      failed += !release->empty() && release->back() != kMsfOk;
    return failed == kPagedHandsets;
  }));
  EXPECT_TRUE(WaitUntil([&] { return heard_all(kPagesEach); }));
  const uint64_t sent = FramesSent() - sent_before;

  for (unsigned shelf = 1; shelf <= kShelves; ++shelf) {
    const Listener& listener = listeners[shelf - 1];
    EXPECT_EQ(listener.pages.size(), paged.size()) << "shelf " << shelf;
    const auto other = std::ranges::find_if(listener.pages, [&](const auto& page) {
      return !paged.contains(page.first) || page.second != kPagesEach;
    });
    EXPECT_EQ(other, listener.pages.end())
        << "shelf " << shelf << " heard a handset " << other->second << " times";
  }
  EXPECT_GE(sent, kPagesEach * kPagedHandsets);
  EXPECT_LE(sent, kPagesEach * kPagedHandsets + kOtherFrames) << "the master sent each page more than once";
}

}  // namespace
}  // namespace test
