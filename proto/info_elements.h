// Finding DECT information elements. An element is {id, length, data} when its id is below 0x80, {id, value}
// when the id is 0xE0 to 0xEF, and otherwise the one octet.
#pragma once

#include "proto/dect_elements.h"

// The first whole element in `elements` that is `id`, from its identifier on; empty when there is none.
// An ESCAPE_FOR_EXTENSION element also goes by its first data octet, and a one-octet element by its
// upper four bits. An element that is cut short ends the search.
ByteView FindInfoElement(uint8_t id, ByteView elements);

// The ESCAPE_FOR_EXTENSION entry {0x7F, length, code, data} with that code inside the IWU_TO_IWU element of
// `elements`; empty when either is missing.
ByteView FindIwuSubElement(uint8_t code, ByteView elements);
