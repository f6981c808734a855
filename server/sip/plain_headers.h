// The headers that every received message has, read straight into oSIP's structures when their values have
// the plain forms that peers send.
#pragma once

#include <string_view>

#include "server/sip/message.h"

namespace sip {

// Whether the header was set from its value here; false leaves the value to oSIP's setter of that header,
// which gives the same structure for a plain form. `name` is in lower case.
bool SetPlainHeader(std::string_view name, std::string_view value, osip_message_t& message);

// A copy in oSIP's allocator, which takes it back.
char* CopyForOsip(std::string_view text);

// A view of a text that is left unset when made, so that arrays of them, which are mostly unused, cost
// nothing to make.
struct Piece {
  const char* data;
  size_t size;

  Piece& operator=(std::string_view text) {
    data = text.data();
    size = text.size();
    return *this;
  }
  operator std::string_view() const { return {data, size}; }
  bool empty() const { return size == 0; }
};

}  // namespace sip
