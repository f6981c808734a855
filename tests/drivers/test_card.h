// The card that test_card.c drives, and a board with that driver.
#pragma once

#include <utility>

#include "tests/drivers/driver_test.h"

namespace test {

// The interrupt is a level: it stays raised from Interrupt() until the driver reads offset 0,
// which hands over the byte and lowers it in one step. Other offsets give a fixed word.
class TestCard : public board::Card {
 public:
  static constexpr uint16_t kDevice = 0x0E00;

  using Card::Card;

  void Interrupt(uint8_t byte) { pending_ = byte; }
  bool Interrupting() const override { return pending_.has_value(); }
  uint16_t Read(uint32_t offset) override {
    return offset == 0 ? std::exchange(pending_, {}).value_or(0) : 0x1234;
  }

 private:
  // Optional, so that a pending byte of 0 differs from no interrupt.
  std::optional<uint8_t> pending_;
};

class TestCardTest : public DriverTest {
 protected:
  TestCardTest() {
    Boot();
    EXPECT_EQ(Load("test_card"), 0);
  }
  ~TestCardTest() override { EXPECT_EQ(Unload("test_card"), 0); }

  // The backplane owns the card, so the returned reference must not be used after Pull or after
  // another Insert in the same slot.
  TestCard& Insert(unsigned slot, Bytes eeprom = board::MakeEeprom({.device = TestCard::kDevice})) {
    auto card = std::make_unique<TestCard>(std::move(eeprom));
    TestCard& inserted = *card;
    board().backplane().SetCard(slot, std::move(card));
    kernel::Run();
    return inserted;
  }

  void Pull(unsigned slot) {
    board().backplane().SetCard(slot, nullptr);
    kernel::Run();
  }

  static void StartDetection() { Store("/sys/bus/qbp/dev_attach", "0xff\n"); }
};

}  // namespace test
