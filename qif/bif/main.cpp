// qif_bif, the interface process of the shelf's RFP line cards. It exchanges no signals with the server: all
// goes over the RFP links.
#include "lib/qsf/process.h"
#include "proto/signal/ids.h"
#include "qif/bif/links.h"
#include "qif/common/command_line.h"

int main(int argc, char** argv) {
  const QifOptions options = ParseQifOptions(
      argc, argv, {.usage_name = "BIF_TCP", .card_line_end = " \n", .unknown_on_stderr = true});
  bif::SetServerHost(options.server);
  QSFInit("qif_bif");
  RegisterSignalHandler(BIF_TCP_IF_PROCESS_ID, bif::BifTcpSignalHandler);
  return QSFMain();
}
