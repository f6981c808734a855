// qif_tap, the TAP paging interface.
#include "qif/paging/paging.h"

int main(int argc, char** argv) {
  return QifMain(paging::Program(), ParseQifOptions(argc, argv, {.usage_name = "qif_tap"}),
                 paging::TapSignalHandler);
}
