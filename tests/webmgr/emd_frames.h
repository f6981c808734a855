// EMD messages as a scripted service says them to webmgrd: event, subevent, a little-endian length, the
// payload.
#pragma once

#include <string>

#include "lib/wire/writer.h"

namespace test {

inline std::string Text(const wire::Writer& bytes) {
  return {reinterpret_cast<const char*>(bytes.view().data()), bytes.size()};
}

inline std::string Emd(uint8_t event, uint8_t sub_event, const wire::Writer& payload = {}) {
  const std::string header{static_cast<char>(event), static_cast<char>(sub_event),
                           static_cast<char>(payload.size() & 0xFF), static_cast<char>(payload.size() >> 8)};
  return header + Text(payload);
}

}  // namespace test
