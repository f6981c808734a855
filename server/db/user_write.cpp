// USER_DATA_WRITE_req: how the SIP process, the console and the master handset write a user.
#include "lib/qsf/log.h"
#include "server/core/text.h"
#include "server/db/user_requests.h"
#include "server/db/users.h"

namespace db {
namespace {

void Apply(const UserDataWriteReq& request, User& user) {
  const auto has = [&](uint32_t field) { return (request.field_mask & field) != 0; };
  const auto dect = [&](std::string_view text) {
    return request.is_utf8 ? Utf8ToDectString(text, kMaxText) : std::string{text.substr(0, kMaxText)};
  };
  const auto utf8 = [&](std::string_view text) {
    return request.is_utf8 ? std::string{text} : DectToUtf8String(text);
  };

  if (has(kUserHandset)) user.ipei = request.ipei.front() == kUnset ? kNoIpei : request.ipei;
  if (has(kUserLocalNo)) user.local_no = request.local_no.view();
  if (has(kUserName)) user.name = dect(request.name.view());
  if (has(kUserStandbyText)) user.standby_text = dect(request.standby_text.view());
  if (has(kUserPresentationText)) user.presentation_text = dect(request.presentation_text.view());
  if (has(kUserLineType)) user.line_type = request.line_type;
  if (has(kUserAnalogPort)) user.analog_port = request.analog_port;
  if (has(kUserCfuNumber)) user.cfu_number = request.cfu_number.view();
  if (has(kUserSipUserName)) user.sip_user_name = utf8(request.sip_user_name.view());
  if (has(kUserSipDomain)) user.sip_domain = utf8(request.sip_domain.view());
  if (has(kUserAuthUser)) user.auth_user = utf8(request.auth_user.view());
  if (has(kUserAuthPassword)) user.auth_password = utf8(request.auth_password.view());
  if (has(kUserDisplayName)) user.display_name = utf8(request.display_name.view());
}

Saved Write(const UserDataWriteReq& request) {
  if (request.record_count != 1) return {DbStatus::kInvalidInput, request.user_id};
  User user = FindUser(request.user_id) ? *FindUser(request.user_id) : User{};
  Apply(request, user);
  // Told of the names and passwords that it wrote itself, the SIP process would start its sign-in all over.
  const uint32_t of_interest =
      request.answer_to == PROTOCOL_HANDLER_PROCESS_ID ? kUserCfuNumber : kAllUserFields;
  return SaveUser(request.user_id, std::move(user), request.field_mask & of_interest);
}

}  // namespace

void OnUserDataWrite(const Signal& signal) {
  const auto* request = signal.As<UserDataWriteReq>();
  if (!request) return;
  const Saved saved = Write(*request);
  if (saved.status != DbStatus::kOk) {
    LogMessage(kLogError, "Write of user %d for process %d refused with status %d", request->user_id.value(),
               request->answer_to, static_cast<int>(saved.status));
  }
  auto cfm = NewSignal<UserDataWriteCfm>();
  cfm->context = request->context;
  cfm->status = saved.status;
  cfm->user_id = saved.id;
  SendSignal(std::move(cfm), request->answer_to);
}

}  // namespace db
