// The state of every base station as the rest of the server sees it.
#include "server/rfp/wired.h"

std::array<LineRfpRecord, kRfpCount>& GetLineRfpTable() {
  static std::array<LineRfpRecord, kRfpCount> table;
  return table;
}
