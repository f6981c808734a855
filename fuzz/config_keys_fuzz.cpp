// fuzz options: -max_len=4096
// The stored configuration keys as the server reads them: the SIP settings (read at start, and again key by
// key as they change), the IP base stations' settings with the syslog, SNMP and redundancy keys that they
// pass on (not the look-up of the redundancy peer's name, which waits for DNS), and the system's UUID. The
// input is lines of "key=value" (see support/config_keys.h); each input starts from a store in which nothing
// is set.
#include "fuzz/support/config_keys.h"
#include "server/core/identity.h"
#include "server/rfp/ip/settings.h"
#include "server/sip/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::StartConfigDaemon();
  fuzz::InitProcess("qgap");
  // The SIP settings stay subscribed from the input before, so each key here is also taken as a change.
  fuzz::SetConfigKeys({data, size});
  sip::SipConfigInit();
  (void)sip::SipScheme();
  ip_rfp::LoadSettings();
  // As the system's UUID is read once, at start.
  (void)StringToUuid(ConfigGetString("system.uuid"));
  fuzz::ClearConfigKeys();
  return 0;
}
