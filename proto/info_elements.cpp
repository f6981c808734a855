#include "proto/info_elements.h"

namespace {

constexpr uint8_t kFixedLengthBit = 0x80;
constexpr uint8_t kClassMask = 0xF0;
constexpr uint8_t kDoubleOctetClass = 0xE0;
constexpr size_t kHeadSize = 2;  // identifier and length

// What stands before the entries of an IWU-TO-IWU element: its head, two discriminators and a maker's code.
constexpr size_t kEnvelopeSize = kHeadSize + 4;

// The element at the front, or nothing when it is not whole.
ByteView FirstElement(ByteView elements) {
  if (elements.empty()) return {};
  size_t size = 1;
  if ((elements[0] & kFixedLengthBit) == 0) {
    size = kHeadSize + (elements.size() > 1 ? elements[1] : 0);
  } else if ((elements[0] & kClassMask) == kDoubleOctetClass) {
    size = 2;
  }
  return size <= elements.size() ? elements.first(size) : ByteView{};
}

template <typename Predicate>
ByteView FindElement(ByteView elements, Predicate wanted) {
  for (;;) {
    const ByteView element = FirstElement(elements);
    if (element.empty() || wanted(element)) return element;
    elements = elements.subspan(element.size());
  }
}

bool IsExtension(ByteView element, uint8_t code) {
  return element[0] == ESCAPE_FOR_EXTENSION && element.size() > kHeadSize && element[kHeadSize] == code;
}

}  // namespace

ByteView FindInfoElement(uint8_t id, ByteView elements) {
  return FindElement(elements, [id](ByteView element) {
    return element[0] == id || IsExtension(element, id) ||
           (element.size() == 1 && (element[0] & kClassMask) == id);
  });
}

ByteView FindIwuSubElement(uint8_t code, ByteView elements) {
  const ByteView iwu_to_iwu = FindInfoElement(IWU_TO_IWU, elements);
  if (iwu_to_iwu.size() < kEnvelopeSize) return {};
  return FindElement(iwu_to_iwu.subspan(kEnvelopeSize),
                     [code](ByteView entry) { return IsExtension(entry, code); });
}
