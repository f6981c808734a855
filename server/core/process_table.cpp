/*
 * Ties each process id of the server to its signal handler and registers them with the framework,
 * all at once or a chosen few. The table is the single source: both forms of
 * RegisterServerProcesses walk it from top to bottom and hand each row to Register, which
 * translates the role into framework calls. A new process therefore needs only a row, but its
 * place matters, because the rows stand in the order of initialisation. The -s switch is kept here
 * too, as a plain flag apart from the table.
 */
#include "server/core/process_table.h"

#include <algorithm>

#include "lib/qsf/process.h"
#include "server/admin/admin.h"
#include "server/apps/apps.h"
#include "server/core/qif/forwarders.h"
#include "server/core/qif/link_server.h"
#include "server/core/statistics/process.h"
#include "server/core/trace/process.h"
#include "server/db/db.h"
#include "server/dect/dect.h"
#include "server/rfp/ip/process.h"
#include "server/rfp/wired/management.h"
#include "server/sip/sip.h"
#include "server/sipcall/resources/manager.h"

namespace {

// Bits that can be combined: a forwarder that other programs also address has 2 | 1 = 3. kInternal
// is the absence of both bits, so testing for it with & would never succeed.
enum Role {
  kInternal = 0,
  kExternal = 1,   // other programs address it
  kForwarder = 2,  // it stands for another program, so even the framework's own requests pass through it
};

// `role` is an int because joining two Role values with | yields an int, which does not convert
// back to the enum by itself.
struct Row {
  ProcessId id;
  void (*handler)(Signal);
  int role;
};

// In the order of their initialisation.
// clang-format off
constexpr Row kProcesses[] = {
    // core
    {TRACE_PROCESS_ID,               TraceSignalHandler,               kExternal},
    {STATISTICS_PROCESS_ID,          StatisticsSignalHandler,          kExternal},
    {INTERFACE_HANDLER_PROCESS_ID,   InterfaceSignalHandler,           kInternal},
    {QAP_IF_SCM_PROCESS_ID,          QAP_IF_SCM_SignalHandler,         kForwarder},
    {QAP_IF_TSI_PROCESS_ID,          QAP_IF_TSI_SignalHandler,         kForwarder},
    {QAP_IF_ADDANALOG_PROCESS_ID,    QAP_IF_ANALOG_SignalHandler,      kForwarder},
    {QAP_IF_MR_PROCESS_ID,           QAP_IF_MR_SignalHandler,          kForwarder | kExternal},
    {IF_MULTILINK_PROCESS_ID,        MultiLinkSignalHandler,           kForwarder | kExternal},
    {FILE_GEN_PROCESS_ID,            QAP_IF_FILE_GEN_SignalHandler,    kForwarder | kExternal},
    {QIF_TAP_PROCESS_ID,             QAP_IF_TAP_SignalHandler,         kForwarder | kExternal},

    // db
    {APP_DB_PROCESS_ID,              AppDbSignalHandler,               kExternal},
    {USER_DEVICE_BINDING_PROCESS_ID, UserDeviceBindingSignalHandler,   kInternal},

    // admin
    {SYSTEM_OPTION_PROCESS_ID,       SystemOptionSignalHandler,        kExternal},
    {SCM_PROCESS_ID,                 ScmSignalHandler,                 kExternal},
    {DIST_PROCESS_ID,                DistSignalHandler,                kInternal},
    {CMD_MODE_PROCESS_ID,            CmdModeSignalHandler,             kExternal},

    // dect
    {IWU_PROCESS_ID,                 IwuSignalHandler,                 kInternal},
    {LC_PROCESS_ID,                  LcSignalHandler,                  kInternal},
    {HL_ME_PROCESS_ID,               HlMeSignalHandler,                kInternal},
    {RFP_MANAGE_PROCESS_ID,          RfpProcessSignalHandler,          kInternal},

    // rfp
    {BIP_PROCESS_ID,                 IpRfpSignalHandler,               kExternal},
    {BIF_PROCESS_ID,                 BIFSignalHandler,                 kExternal},
    {RFP_MANAGEMENT_PROCESS_ID,      RfpManagementSignalHandler,       kExternal},

    // apps
    {APP_CC_MANAGER_PROCESS_ID,      AppCCManagerSignalHandler,        kExternal},
    {APP_CC_PROCESS_ID,              AppCCSignalHandler,               kExternal},
    {APP_CC_DECT2DECT_PROCESS_ID,    AppCCDect2DectSignalHandler,      kInternal},
    {APP_CC_SIP_PROCESS_ID,          AppCCSipSignalHandler,            kInternal},
    {APP_CC_ANALOG_PROCESS_ID,       AppCCAnalogSignalHandler,         kExternal},
    {APP_CC_SUOTA_PROCESS_ID,        AppCCSuotaSignalHandler,          kExternal},
    {CC_FROM_EMD_PROCESS_ID,         CcFromEmdSignalHandler,           kExternal},
    {APP_SS_PROCESS_ID,              AppSsSignalHandler,               kExternal},

    // sip
    {RESOLVER_PROCESS_ID,            ResolverSignalHandler,            kInternal},
    {PROTOCOL_HANDLER_PROCESS_ID,    SipSignalHandler,                 kExternal},

    // sipcall
    {MR_MANAGE_PROCESS_ID,           MediaResourceSignalHandler,       kExternal},
};
// clang-format on

bool qif_scm_start_enabled = true;

// The two bits are judged independently. QAP_IF_SCM_PROCESS_ID with role 2 is registered as local
// and marked as a forwarder; QAP_IF_MR_PROCESS_ID with role 3 is registered as external and marked
// as well.
void Register(const Row& row) {
  RegisterSignalHandler(row.id, row.handler, row.role & kExternal ? Reach::kExternal : Reach::kLocal);
  if (row.role & kForwarder) MarkAsForwarder(row.id);
}

}  // namespace

void RegisterServerProcesses() {
  for (const Row& row : kProcesses) Register(row);
}

// An empty list registers nothing, whereas the form without an argument registers the whole table.
void RegisterServerProcesses(std::initializer_list<ProcessId> ids) {
  // Walking the table rather than `ids` keeps the table's order whatever order the caller used,
  // and registers an id given twice only once. An id without a row is passed over silently, so a
  // process missing at run time may simply have no row.
  for (const Row& row : kProcesses) {
    if (std::find(ids.begin(), ids.end(), row.id) != ids.end()) Register(row);
  }
}

bool IsQifScmStartEnabled() { return qif_scm_start_enabled; }

// Only stores the value; nothing here reacts to the change. It must be set before the code that
// asks IsQifScmStartEnabled runs, or that code sees the default, true.
void SetQifScmStartEnabled(bool enabled) { qif_scm_start_enabled = enabled; }
