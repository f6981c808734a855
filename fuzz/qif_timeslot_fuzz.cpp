// fuzz options: -max_len=8192
// What the server sends the shelf's voice switch on its QIF link: the switching, muting, listening-in and
// handover requests of the media manager, the number of shelves and the trace level, with the switch set up
// as on the master shelf.
#include "fuzz/support/process.h"
#include "fuzz/support/qif_frames.h"
#include "qif/timeslot/process.h"
#include "qif/timeslot/switch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qif_tsi");
  static const QifProgram program = timeslot::Program();
  SetMyShelfNo(kMasterShelf);
  program.on_shelf_known();  // forgets the handsets and sets the switch up again
  fuzz::ForEachQifSignal({data, size}, [](Signal signal) { (void)program.on_signal(signal); });
  fuzz::Settle();
  timeslot::CloseTsiDevices();
  return 0;
}
