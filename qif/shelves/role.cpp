// The shelf's role and number. The SerDes link's status says whether it is the first or the last of the
// chain, and every shelf but the last tells the next one its number once a second.
#include <algorithm>
#include <thread>

#include "lib/platform/device.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "proto/device/shelf_link.h"
#include "proto/signal/identities.h"
#include "proto/signal/multi_link.h"
#include "qif/shelves/links.h"

namespace shelves {
namespace {

constexpr auto kPollInterval = 1s;
constexpr auto kPulseWidth = 1ms;
constexpr uint8_t kFirstSlave = 2;
// Twenty polls in doubt pass in silence and the 21st reports, after about 21 s at one poll a
// second.
constexpr uint8_t kWrongNumbersTolerated = 20;

// The link board's output lines.
constexpr uint16_t kGpoStart = 0x02;
constexpr uint16_t kGpoResync = 0x04;
constexpr uint16_t kGpoClockAndUart = 0x08;
constexpr uint16_t kGpoEnableLink = 0x10;
// The position lies above the control lines, in bits 5 to 7: slave 2 gives 0, slave 3 gives 0x20,
// the last slave 0xC0 and the master 0xE0.
constexpr int kGpoPositionShift = 5;
constexpr uint16_t kMasterPosition = 7;
constexpr uint16_t kLastSlavePosition = 6;

// What the link keeps from one poll to the next. The two runs feed the statistics, while
// polls_in_doubt alone decides when an error is reported.
struct Serdes {
  platform::Device io;
  platform::Device uart;
  Timer poll;
  uint32_t failed_reads = 0;
  uint16_t failed_in_a_row = 0;
  uint16_t wrong_in_a_row = 0;
  uint8_t polls_in_doubt = 0;
} serdes;

void WriteGpo(uint32_t request, uint16_t bits) { serdes.io.IoctlWith(request, bits); }

// Sleeps in the calling thread, so nothing else is handled there for the length of the pulse. The
// lines cleared may be more than the one raised: the start sequence drops the resync line as well.
void Pulse(uint16_t line, uint16_t cleared_after) {
  WriteGpo(SERDES_IO_OR_GPO, line);
  std::this_thread::sleep_for(kPulseWidth);
  WriteGpo(SERDES_IO_CLEAR_GPO, cleared_after);
}

void RunStartSequence() { Pulse(kGpoStart, kGpoStart | kGpoResync); }

// Both lines are held low for one pulse width before the resync line rises, so that it gives a
// full edge even if it was still high.
void RunResyncSequence() {
  WriteGpo(SERDES_IO_CLEAR_GPO, kGpoStart | kGpoResync);
  std::this_thread::sleep_for(kPulseWidth);
  Pulse(kGpoResync, kGpoResync);
}

void WriteSerdesShelfNo(uint8_t shelf) {
  if (!serdes.uart) return LogMessage(kLogError, "NO SERDES FILE DESCRIPTER WRITE");
  serdes.uart.WriteRecord(shelf);
}

void CountFailedRead() {
  // Logs the failures 1, 3, 5 and so on. It comes straight after the read, because %m prints the
  // errno of that moment.
  if (serdes.failed_reads++ % 2 == 0) LogMessage(kLogInfo, "read serdes uart failed %m");
  if (!links.settled) return;
  // Keeps the longest run: after runs of 3 and then 2 failed reads it stands at 3. Failures before
  // the role has settled do not count.
  links.counters.uiarow_count = std::max(links.counters.uiarow_count.value(), ++serdes.failed_in_a_row);
}

void CountWrongNumber() {
  ShelfLinkCounters& counters = links.counters;
  ++counters.role_errors;
  // With a longest run of 4, the wrong numbers 1 to 4 of a new run return here, and the fifth
  // raises the record to 5 and is logged.
  if (++serdes.wrong_in_a_row <= counters.eiarow_count) return;
  counters.eiarow_count = serdes.wrong_in_a_row;
  LogMessage(kLogInfo, "Serdes read errors %d|%d", counters.role_errors.value(), serdes.wrong_in_a_row);
}

// Takes one octet a poll. The UART is opened non-blocking, so a poll with nothing waiting fails at
// once and yields kUnknownShelf. Such a failure leaves the run of wrong numbers as it was.
uint8_t ReadSerdesShelfNo() {
  if (!serdes.uart) {
    LogMessage(kLogError, "NO SERDES FILE DESCRIPTER READ");
    return kUnknownShelf;
  }
  uint8_t shelf = 0;
  if (serdes.uart.Read({&shelf, 1}) != 1) {
    CountFailedRead();
    return kUnknownShelf;
  }
  serdes.failed_in_a_row = 0;
  if (links.settled && shelf != links.shelf_no) {
    CountWrongNumber();
  } else {
    serdes.wrong_in_a_row = 0;
  }
  return shelf;
}

void SendLinkPosInd(uint8_t shelf, bool last) {
  auto ind = NewSignal<LinkPosition>();
  ind->shelf = shelf;
  ind->last_in_link = last;
  QifClientSend(std::move(ind), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);
}

// The address is set before anyone hears of the position: qif_scm answers that by starting the token.
// The report still leaves under the old shelf number, by which the server knows it for its own.
void SetShelfRole(uint8_t shelf, bool first, bool last) {
  links.first = first;
  links.last = last;
  links.shelf_no = shelf;
  links.settled = true;
  // Without a link board the bus was not opened, so there is no address to set.
  if (!links.nolink) SetBusAddress();
  SendLinkPosInd(shelf, last);
  SetMyShelfNo(shelf);
}

void SettleAsMaster(bool last) {
  SetShelfRole(kMasterShelf, true, last);
  WriteGpo(SERDES_IO_OR_GPO, kMasterPosition << kGpoPositionShift);
  WriteGpo(SERDES_IO_OR_GPO, kGpoEnableLink);
  RunStartSequence();
  LogMessage(kLogInfo, "Run as %s=%d", last ? "solo" : "master", kMasterShelf);
}

void TryToSettleAsSlave(bool last) {
  const uint8_t shelf = links.shelf_no = ReadSerdesShelfNo();
  // A number below 2 or above kMaxShelves leaves the shelf unsettled, and the next poll tries
  // again.
  if (shelf < kFirstSlave || shelf > kMaxShelves) return;
  SetShelfRole(shelf, false, last);
  WriteGpo(SERDES_IO_OR_GPO, (last ? kLastSlavePosition : shelf - kFirstSlave) << kGpoPositionShift);
  // A slave resynchronises before it enables the link, whereas the master enables it first and
  // then gives the start pulse.
  RunResyncSequence();
  WriteGpo(SERDES_IO_OR_GPO, kGpoEnableLink);
  LogMessage(kLogInfo, "Setting to %sslave no=%d", last ? "last " : "", shelf);
}

// The server restarts the system when it hears of another position.
void ReportRoleError(uint8_t number_read) {
  const ShelfLinkCounters& counters = links.counters;
  // Written before the report leaves, because the restart that the report sets off could otherwise
  // come first.
  WriteRestartReasonToFile(
      Format("Shelf role - errors: %d eiarow: %d uiarow: %d", counters.role_errors.value(),
             counters.eiarow_count.value(), counters.uiarow_count.value()),
      RestartKind::kNote);
  SendLinkPosInd(number_read, links.last);
}

// A token that goes round shows that the chain is sound, whatever the UART says.
void CheckSlaveNumber() {
  // Read even while the token moves, since the read also keeps the error counters.
  const uint8_t number_read = ReadSerdesShelfNo();
  if (TokenMoved() || number_read == links.shelf_no) {
    serdes.polls_in_doubt = 0;
    // A shelf in doubt skips this, so the next one goes without its number for that poll.
    if (!links.last) WriteSerdesShelfNo(links.shelf_no + 1);
  } else if (++serdes.polls_in_doubt > kWrongNumbersTolerated) {
    ReportRoleError(number_read);
    // The last shelf counts afresh and reports again after another 21 polls. One in the middle
    // keeps its count and reports at the next poll too.
    if (links.last) serdes.polls_in_doubt = 0;
  }
}

void FollowStatus(uint16_t status) {
  const bool first = status & SERDES_STATUS_FIRST;
  const bool last = status & SERDES_STATUS_LAST;
  // A poll that finds the shelf unsettled does no more than try to settle it.
  if (!links.settled) return first ? SettleAsMaster(last) : TryToSettleAsSlave(last);

  if (links.shelf_no != kMasterShelf && !(status & SERDES_STATUS_IN_SYNC)) {
    RunResyncSequence();
    ++links.counters.resynchronisations;
  }
  // A changed first or last flag unsettles the shelf, and the next poll settles it anew in its new
  // role.
  links.settled = first == links.first && last == links.last;
  // Does not wait for a settled role: a solo shelf that gains a neighbour sends it the number 2 in
  // the same poll.
  if (first && !last) WriteSerdesShelfNo(kFirstSlave);
  if (!first && links.settled) CheckSlaveNumber();
}

}  // namespace

// First and last at once make the shelf solo, so the relay writes nothing to the bus.
void StartWithoutLinkBoard() { SetShelfRole(kMasterShelf, true, true); }

void StartRolePoll() {
  serdes.io = platform::Device::Open(SERDES_IO_NODE, O_RDWR);
  if (!serdes.io) {
    LogMessage(kLogError, "Opening file for SerDes IO failed\n");
  } else if (serdes.uart = platform::Device::Open(SERDES_UART_NODE, O_RDWR | O_NONBLOCK); !serdes.uart) {
    LogMessage(kLogError, "Opening file for SerDes UART failed\n");
  }
  LogMessage(kLogDebug, "setting up slow uart, tcxo and enable link");
  // Puts all lines to zero, because the OR requests that follow can add bits but not remove any.
  WriteGpo(SERDES_IO_SET_GPO, 0);
  RunStartSequence();
  WriteGpo(SERDES_IO_OR_GPO, kGpoClockAndUart);
  WriteGpo(SERDES_IO_OR_GPO, kGpoEnableLink);
  serdes.poll = NewTimer(MULTI_LINK_PROCESS_ID, kRolePollTimer);
  // Started even if a device could not be opened; OnRolePoll then logs the failure at each poll.
  StartTimer(serdes.poll, kPollInterval);
}

void OnRolePoll() {
  uint16_t status = 0;
  if (!serdes.io) {
    LogMessage(kLogError, "Opening file for SerDes IO failed\n");
  } else if (serdes.io.IoctlWith(SERDES_IO_GET_STATUS, status) < 0) {
    LogMessage(kLogError, "ioctl for SerDes failed\n");
  } else {
    FollowStatus(status);
  }
  // Reached on every path, so a failed status request costs one poll and not the polling itself.
  StartTimer(serdes.poll);
  // Comes after FollowStatus, so a shelf that settles as solo at its first poll does not start the
  // watch.
  if (!links.solo()) StartTokenWatch();
}

void CloseSerdes() {
  serdes.io.Close();
  serdes.uart.Close();
}

}  // namespace shelves
