// A full subscriber database is as fast as a nearly empty one.
#include <random>

#include "bench/support/bench.h"
#include "tests/server/subscribers.h"

namespace {

constexpr int kFew = 64;
constexpr int kAnalogLines = 1024;
constexpr double kTarget = 1.5;

AnalogPortKey AnalogLineOf(int n) {
  const int line = (n - 1) % kAnalogLines;
  return MakeAnalogPortKey(1 + line / 128, 1 + line / 16 % 8, line % 16);
}

db::User UserNumber(int n) {
  const std::string number = std::to_string(10000 + n);
  return {.local_no = number,
          .name = "User " + number,
          .line_type = kLineAnalog,
          .analog_port = n <= kAnalogLines ? AnalogLineOf(n) : kNoAnalogPort,
          .ipei = test::IpeiNumber(n),
          .sip_user_name = "sip" + number};
}

// Rounds of both sizes take turns, so the database grows and shrinks between them.
void FillTo(int count) {
  for (int n = db_get_highest_UserId(); n > count; --n) ASSERT_EQ(db::DeleteUser(n), DbStatus::kOk);
  for (int n = db_get_highest_UserId() + 1; n <= count; ++n)
    ASSERT_EQ(db::SaveUser(kNoUser, UserNumber(n)).id, n);
}

// The last user is added and deleted again, both on disk.
bench::Measure TimeToAdd(int count) {
  const std::string name = Format("adding user %d", count);
  return {name,
          [name, count] {
            FillTo(count - 1);
            const db::User last = UserNumber(count);
            return bench::TurnTime(name,
                                   [&](benchmark::State& state) {
                                     for (auto _ : state) {
                                       ASSERT_EQ(db::SaveUser(kNoUser, last).id, count);
                                       state.PauseTiming();
                                       db::DeleteUser(count);
                                       state.ResumeTiming();
                                     }
                                   })
                .take();
          },
          "ns"};
}

// By number, SIP name, IPEI and analog line, in an irregular order over all users.
bench::Measure TimeToLookUp(int count) {
  struct Keys {
    std::string local_no;
    std::string sip_user_name;
    Ipei ipei;
    AnalogPortKey analog_port;
  };
  std::minstd_rand random{1};
  auto wanted = std::make_shared<std::vector<Keys>>(4 * kMaxUsers);
  for (Keys& keys : *wanted) {
    const int n = static_cast<int>(random() % count) + 1;
    const db::User user = UserNumber(n);
    keys = {user.local_no, user.sip_user_name, user.ipei, AnalogLineOf(n)};
  }
  const std::string name = Format("four look-ups among %d users", count);
  return {name,
          [name, count, wanted] {
            FillTo(count);
            return bench::TurnTime(
                       name,
                       [&](benchmark::State& state) {
                         size_t next = 0;
                         for (auto _ : state) {
                           const Keys& keys = (*wanted)[next++ % wanted->size()];
                           benchmark::DoNotOptimize(db_get_UserId_by_LocalNo(keys.local_no));
                           benchmark::DoNotOptimize(db_get_UserId_by_SipUserName(keys.sip_user_name));
                           benchmark::DoNotOptimize(db_get_PPID_by_IPEI(keys.ipei));
                           benchmark::DoNotOptimize(db_get_UserId_by_AnalogPort(keys.analog_port));
                         }
                       })
                .take();
          },
          "ns"};
}

TEST(Database, AddingAUser) { bench::ExpectRatioAtMost(kTarget, TimeToAdd(kMaxUsers), TimeToAdd(kFew)); }

TEST(Database, LookingUpAUser) {
  bench::ExpectRatioAtMost(kTarget, TimeToLookUp(kMaxUsers), TimeToLookUp(kFew));
}

}  // namespace
