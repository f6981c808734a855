// qif_tsi, the voice switch of a shelf.
#include "qif/timeslot/process.h"

int main(int argc, char** argv) {
  return QifMain(timeslot::Program(), ParseQifOptions(argc, argv), timeslot::QifTsiIfHandler);
}
