// fuzz options: -max_len=32768
// The roaming data that Lync sends about an endpoint's own user (categories, presence containers, call
// forwarding, voice mail), and the fault document of a rejected publication.
#include "server/sipcall/lync/roaming_data.h"

namespace {

sip::PresenceSlotKeys Slots() {
  sip::PresenceSlotKeys slots{};
  for (uint32_t i = 0; i < slots.size(); ++i)
    slots[i] = {.container = i < 7 ? 2 + i : 100 * (i - 6), .instance = 0};
  return slots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const sip::PresenceSlotKeys slots = Slots();
  const std::string_view body{reinterpret_cast<const char*>(data), size};
  (void)sip::LyncRoamingParse(body, slots, "tel:+4930123456");
  (void)sip::LyncParsePublishFault(body);
  return 0;
}
