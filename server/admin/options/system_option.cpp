// The system options process: owns the system-wide settings and answers the operations side.
#include "proto/emd/system_options.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/options/settings.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

void AnswerGeneralSettingsWrite(const Signal& signal) {
  const auto* cfm = signal.As<GeneralSettingsWriteCfm>();
  if (!cfm) return;
  SendEmd(GetOrigin(signal), EMD_FROM_SYSTEM_OPTION, SystemOptionsEvent, GENERAL_SETTINGS_WRITE_CFM,
          wire::Writer{}.u8(cfm->shelf).u8(cfm->card).u8(cfm->result).view());
}

void WithRequest(const Signal& signal, void (*serve)(const EmdMessage&)) {
  if (const auto request = ReadEmdSignal(signal)) serve(*request);
}

void OnSystemOptionPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case GENERAL_SETTINGS_WRITE_req: return WithRequest(signal, ValidateGeneralSettings);
    case GENERAL_SETTINGS_WRITE_cfm: return AnswerGeneralSettingsWrite(signal);
    case GENERAL_SETTINGS_READ_req: return WithRequest(signal, ReadGeneralSettings);
    default: return;
  }
}

}  // namespace
}  // namespace admin

void SystemOptionSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return admin::LoadSystemOptionSettings();
    case SYSTEM_OPTION_PRIMITIVE: return admin::OnSystemOptionPrimitive(signal);
    default: return;
  }
}
