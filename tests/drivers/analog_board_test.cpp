// The analog card's register blocks: anacsr, analed and anaring, on a TL20 or TL10 in a slot.
#include "host/board/models/analog_card.h"
#include "host/kernel/api/devices.h"
#include "tests/drivers/driver_test.h"

extern "C" {
// These repeat the drivers' own declarations. With C linkage the parameter types are not part of
// the symbol, so a signature that drifts from the driver's still links and goes wrong at run time.
extern struct bus_type qbp_bus_type;
struct analed;
struct anaring;
struct anacsr;
void analed_set(analed* led, int line, int kind, int value);
void analed_set_auto(analed* led, int line, int kind, int value);
void ana_cpower_led_set(analed* led, int event);
// It takes the LED block's record in spite of its name, so the tests pass it Block<analed>.
void anacsr_timing_initial(analed* led);
void anaring_detect_init(anaring* ring, int fmin, int fmax, int nhw, int stoms);
void anacsr_fpga_irq_sources(anacsr* csr, u16 mask);
int anacsr_read_fpga_isr(anacsr* csr);
int anaring_start_get(anaring* ring);
void anaring_start_ack(anaring* ring, u16 bits);
void anacsr_reset_activate(anacsr* csr);
int anacsr_board_present(anacsr* csr);
}

namespace test {
namespace {

using board::AnalogCard;

constexpr unsigned kSlot = 2;
const std::string kCard = "/sys/devices/qbp0/0:2:100/";
// Sub-device numbers on the card. The ring detector's depends on the kind: 8 with sixteen lines, 6
// with eight.
constexpr unsigned kCsr = 1, kLeds = 2, kRing16 = 8, kRing8 = 6;

class AnalogBoardTest : public DriverTest {
 protected:
  // Puts back the driver that the constructor removed.
  ~AnalogBoardTest() override { Load("ana16card"); }

  AnalogBoardTest() {
    Boot();
    Unload("ana16card");  // the blocks alone, without the card's own driver
    Store("/sys/bus/qbp/dev_attach", "0xff\n");
  }

  // The backplane owns the card, so the reference is good until the slot is given another card or
  // none. The ticks let the bus find the card and bind its blocks before a test asks for them.
  AnalogCard& Insert(AnalogCard::Lines lines = AnalogCard::Lines::k16,
                     uint32_t ring_type = AnalogCard::kFullWaveRing) {
    auto card = std::make_unique<AnalogCard>(kSlot, lines, ring_type);
    AnalogCard& inserted = *card;
    board().backplane().SetCard(kSlot, std::move(card));
    Ticks(2000);
    return inserted;
  }

  // The driver data of a sub-device of the card, null while no driver has it.
  template <typename Record>
  static Record* Block(unsigned sub_device) {
    const std::string name = "0:" + std::to_string(kSlot) + ":0" + std::to_string(sub_device);
    device* dev = bus_find_device_by_name(&qbp_bus_type, nullptr, name.c_str());
    if (!dev) return nullptr;
    auto* record = static_cast<Record*>(dev_get_drvdata(dev));
    // The lookup took a reference to the device, which must be given back. It does not keep the
    // record alive: once the card is pulled, a pointer from here must not be used.
    put_device(dev);
    return record;
  }
};

TEST_F(AnalogBoardTest, TheBlocksOfATl20AreBoundAndShowTheirCounters) {
  AnalogCard& card = Insert();
  ASSERT_NE(Block<anacsr>(kCsr), nullptr);
  ASSERT_NE(Block<analed>(kLeds), nullptr);
  ASSERT_NE(Block<anaring>(kRing16), nullptr);
  EXPECT_EQ(std::tuple(card.leds_on(), card.leds_blinking()), std::tuple(0, 0));
  // Three different numbers, so that counters shown in the wrong place would be noticed.
  card.SetPll(1, 2, 3);
  EXPECT_EQ(Show(kCard + "0:2:01/anacsr_stats"), "PLL: outoflock=1 prolong=2 short=3 (BSR=0x0000)\n");
  EXPECT_EQ(anacsr_board_present(Block<anacsr>(kCsr)), 1);
  EXPECT_EQ(Show("/sys/bus/qbp/drivers/analed16/version"), "0.01\n");

  anacsr_reset_activate(Block<anacsr>(kCsr));
  EXPECT_TRUE(card.in_reset());
  anacsr_fpga_irq_sources(Block<anacsr>(kCsr), 0x030F);
  EXPECT_EQ(card.interrupt_mask(), 0x030F);
  card.RingStarts(0);
  card.RingStarts(5);
  EXPECT_EQ(anacsr_read_fpga_isr(Block<anacsr>(kCsr)), AnalogCard::kRingStartSource);
  EXPECT_TRUE(card.Interrupting());
  EXPECT_EQ(anaring_start_get(Block<anaring>(kRing16)), 0x0021);
  anaring_start_ack(Block<anaring>(kRing16), 0x0021);
  EXPECT_FALSE(card.Interrupting());

  board().backplane().SetCard(kSlot, nullptr);
  Ticks(2000);
  EXPECT_EQ(Block<anacsr>(kCsr), nullptr);
  Insert(AnalogCard::Lines::k8);
  EXPECT_NE(Block<anaring>(kRing8), nullptr) << "a new card in the slot is served";
}

TEST_F(AnalogBoardTest, LineLedsFollowTheirKindsAndThePowerLedKeepsItsBits) {
  AnalogCard& card = Insert();
  analed* leds = Block<analed>(kLeds);
  ASSERT_NE(leds, nullptr);
  ana_cpower_led_set(leds, 1);
  EXPECT_EQ(std::tuple(card.leds_on(), card.leds_blinking()), std::tuple(0x2000, 0));
  analed_set(leds, 5, 0, 2);  // group 1 blinks
  analed_set(leds, 9, 1, 3);  // the second LED of group 2 blinks
  EXPECT_EQ(std::tuple(card.leds_on(), card.leds_blinking()), std::tuple(0x2404, 0x0404));
  analed_set(leds, 0, 3, 0);
  EXPECT_EQ(std::tuple(card.leds_on(), card.leds_blinking()), std::tuple(0x2000, 0));
  EXPECT_FALSE(Logged("wrong type"));

  analed_set_auto(leds, 4, 1, 2);
  analed_set_auto(leds, 6, 1, 2);
  analed_set_auto(leds, 4, 1, 0);
  EXPECT_EQ(card.leds_blinking() & 0x0200, 0x0200) << "line 6 still keeps the group's LED blinking";
  analed_set_auto(leds, 6, 1, 0);
  EXPECT_EQ(std::tuple(card.leds_on() & 0x0200, card.leds_blinking() & 0x0200), std::tuple(0x0200, 0));
  analed_set_auto(leds, 12, 0, 1);
  analed_set_auto(leds, 13, 0, 1);
  analed_set_auto(leds, 12, 0, 0);
  EXPECT_EQ(card.leds_on() & 0x00C0, 0x0040);
  analed_set_auto(leds, 13, 0, 0);
  EXPECT_EQ(card.leds_on() & 0x00C0, 0);

  // Counting the register writes shows that a refused event is not just logged but leaves the
  // hardware alone.
  const auto writes = card.writes().size();
  ana_cpower_led_set(leds, 4);
  EXPECT_TRUE(Logged("Error in ana_cpower_led_set ana_cpower_led_event =4 not in range"));
  EXPECT_EQ(card.writes().size(), writes);
  analed_set(leds, 0, 7, 0);
  EXPECT_TRUE(Logged("analed_set wrong type = 7"));
}

TEST_F(AnalogBoardTest, EachVoiceChipGetsItsBusTiming) {
  AnalogCard& tl20 = Insert();
  // A chip serves four lines, so sixteen lines have four chips to set and eight lines two; the
  // other two registers must stay 0.
  anacsr_timing_initial(Block<analed>(kLeds));
  EXPECT_EQ(tl20.chip_timing(), (std::array<uint16_t, 4>{0x0f0f, 0x0f0f, 0x0f0f, 0x0f0f}));
  board().backplane().SetCard(kSlot, nullptr);
  Ticks(2000);
  AnalogCard& tl10 = Insert(AnalogCard::Lines::k8);
  anacsr_timing_initial(Block<analed>(kLeds));
  EXPECT_EQ(tl10.chip_timing(), (std::array<uint16_t, 4>{0x0f0f, 0x0f0f, 0, 0}));
}

TEST_F(AnalogBoardTest, TheRingDetectorIsSetForItsKindOfWave) {
  struct Case {
    uint32_t type;
    int fmin, fmax, nhw, stoms;
    std::array<uint16_t, 3> settings;
  };
  // The settings can be checked by hand. In the first case 500/65 = 7 and 500/14 = 35 give 0x0723;
  // in the second 1000/65 = 15 and 1000/14 = 71 give 0x0F47. The last word is eight times stoms in
  // 16 bits: 2500 gives 20000 or 0x4E20, and 0x2000 gives 0x10000, of which 0 is left.
  const Case cases[] = {
      {AnalogCard::kFullWaveRing, 14, 65, 4, 2500, {0x0723, 0x0004, 0x4E20}},
      {0x03000041, 14, 65, 5, 100, {0x0F47, 0x0203, 0x0320}},
      {0x03000042, 20, 50, 4, 0x2000, {0x0A19, 0x0304, 0x0000}},
  };
  for (const Case& c : cases) {
    AnalogCard& card = Insert(AnalogCard::Lines::k16, c.type);
    anaring* ring = Block<anaring>(kRing16);
    ASSERT_NE(ring, nullptr) << c.type;
    anaring_detect_init(ring, c.fmin, c.fmax, c.nhw, c.stoms);
    EXPECT_EQ(card.ring_settings(), c.settings) << c.type;
    const auto writes = card.writes().size();
    anaring_detect_init(ring, 0, c.fmax, c.nhw, c.stoms);
    anaring_detect_init(ring, c.fmin, 0, c.nhw, c.stoms);
    EXPECT_EQ(card.writes().size(), writes) << "a frequency of 0 changes nothing";
    // The slot must be empty for a while, so that the next round's card is probed with its own
    // ring type.
    board().backplane().SetCard(kSlot, nullptr);
    Ticks(2000);
  }
}

}  // namespace
}  // namespace test
