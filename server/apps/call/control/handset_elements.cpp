// The information elements that a handset sends, and above all what the system's own put into the envelope.
#include "lib/qsf/log.h"
#include "lib/wire/reader.h"
#include "proto/info_elements.h"
#include "server/apps/call/control/control.h"
#include "server/core/trace.h"

namespace app_cc {
namespace {

// Picks the proprietary parts out of a handset's signals and turns them into signals for the line
// side, statistics or log lines. HandleProprietaryInfo and HandlePpQualityReport find their data
// through SubElementData, which strips the head, so the decoders see the data alone. The getters
// read a single value and fall back to a default. Nothing is kept here from one signal to the
// next.
constexpr size_t kSubElementHeadSize = 3;  // identifier, length and type
constexpr uint8_t kPpErrorWrongFrames = 1;

// A handset has reported ever more counters over time. The length of its sub-element tells how many.
struct ReportVersion {
  size_t least_length;
  size_t counters;
};
// Longest first, since the first entry that the length reaches is taken. A length of 50 misses 55
// but reaches 47, so 24 counters are read; in the opposite order 32 would match first and give 16.
constexpr ReportVersion kReportVersions[] = {{55, 28}, {47, 24}, {41, 22}, {32, 16}};

// The view points into the signal's payload and must not outlive it. A head without data gives an
// empty view rather than nullopt, so it still counts as present.
std::optional<ByteView> SubElementData(uint8_t type, const Signal& signal) {
  const ByteView element = FindIwuSubElement(type, signal.payload());
  if (element.empty()) return std::nullopt;
  return element.subspan(kSubElementHeadSize);
}

void LogUnexpectedNgCode(uint8_t code) { LogMessage(kLogError, "Unexpected call control type:%u", code); }

// After the code come one skipped byte, a length and that many digits, then nothing: 00 02 31 32
// gives "12", while 00 01 31 32 leaves a byte over and yields an empty Signal, which PassNgMessage
// logs as malformed.
Signal NgNumberIndication(uint8_t code, wire::Reader& in, const Call& call) {
  in.skip(1);
  const std::string digits{wire::AsText(in.bytes(in.u8()))};
  if (!in.ok() || !in.empty() || digits.size() > kMaxCallText) return {};
  if (code == PBX_NG_NEW_ind) TracePrint(3, "p", call.ppid, "digits to interface card: %s\n", digits.c_str());
  auto indication = NewSignal<PbxNgNumber>();
  indication->number = digits;
  return indication;
}

Signal NgValueIndication(wire::Reader& in) {
  if (in.remaining() != 1) return {};
  auto indication = NewSignal<PbxNgValue>();
  indication->value = in.u8();
  return indication;
}

void PassNgMessage(ByteView message, const Call& call) {
  wire::Reader in{message};
  const uint8_t length = in.u8();
  // The length counts the code and its parameters but not itself, so a bare code has length 1.
  if (length == 0 || length != in.remaining())
    return LogMessage(kLogError, "Malformed call control information element");

  Signal indication;
  const uint8_t code = in.u8();
  switch (code) {
    case PBX_NG_HOLD_ind:
    case PBX_NG_END_ind: indication = NgValueIndication(in); break;
    case PBX_NG_NEW_ind:
    case PBX_NG_TRANSFER_ind: indication = NgNumberIndication(code, in, call); break;
    case PBX_NG_RELEASE_cfm:
    case PBX_NG_ACCEPT_ind:
    case PBX_NG_SWAP_ind:
    case PBX_NG_JOIN_ind:
      // These codes take no parameters; extra bytes leave the indication empty, and the test below
      // rejects it.
      if (in.empty()) indication = NewSignal<PbxHead>();
      break;
    default: return LogUnexpectedNgCode(code);
  }
  if (!indication) return LogMessage(kLogError, "Malformed call control:0x%02X", code);
  SendToIntf(std::move(indication), code, call, AppCCKindToPid(db_get_LineType_PPID(call.ppid)));
}

void ReportPpError(ByteView error, const Call& call) {
  wire::Reader in{error};
  const uint8_t type = in.u8();
  if (type != kPpErrorWrongFrames) {
    TracePrint(3, "p", call.ppid, "PPErrorInd received with unknown ErrorType: %d\n", type);
    return LogMessage(kLogNotice, "From ppid %d/%xh received PPErrorInd with unknown ErrorType: %d \n",
                      call.ppid, call.ppid, type);
  }
  const uint32_t total = in.le32();
  const uint32_t without_ipei = in.le32();
  const uint32_t wrong_ipei = in.le32();
  TracePrint(3, "p", call.ppid,
             "PPErrorInd: Frames Total: %d, Frames without IPEI:%d, Frames with wrong IPEI %d \n", total,
             without_ipei, wrong_ipei);
  LogMessage(
      kLogNotice,
      "From ppid %d/%xh: PPErrorInd: Frames Total: %d, Frames without IPEI:%d, Frames with wrong IPEI %d \n",
      call.ppid, call.ppid, total, without_ipei, wrong_ipei);
}

void PassSuotaInfo(ByteView message, const Call& call) {
  auto info = NewSignal<PbxCcSuotaInfo>();
  wire::CopyBytes(message, info->message);
  SendToIntf(std::move(info), PBX_CC_SUOTA_INFO, call);
}

}  // namespace

// The reason is recognised only as the very first element, with its value straight after the
// identifier. A release that begins with anything else counts as normal.
uint8_t GetReleaseReason(const Signal& signal) {
  wire::Reader in{signal.payload()};
  return in.u8() == RELEASE_REASON ? in.u8() : kReleaseNormal;
}

ServiceClass GetServiceClass(const Signal& setup) {
  wire::Reader in{FindInfoElement(BASIC_SERVICE, setup.payload())};
  in.skip(1);
  switch (in.u8()) {
    case kServiceNormalCall: return ServiceClass::kNormalCall;
    case kServiceInternalCall: return ServiceClass::kInternalCall;
    case kServiceMessageCall: return ServiceClass::kMessageCall;
    default: return ServiceClass::kNone;
  }
}

// The sub-element holds a row of messages here, each after its own length byte. A reader per
// message keeps the unread bytes of an unexpected one from being taken for the next length. Zero
// also stands for no capability found.
uint8_t GetNgCapability(const Signal& signal) {
  wire::Reader messages{SubElementData(kSubNgMessages, signal).value_or(ByteView{})};
  while (!messages.empty()) {
    wire::Reader message{messages.bytes(messages.u8())};
    const uint8_t code = message.u8();
    if (code == kNgHandsetCapability) return message.u8();
    LogUnexpectedNgCode(code);
  }
  return 0;
}

void HandleProprietaryInfo(const Signal& info, Call& call) {
  if (const auto message = SubElementData(kSubNgMessages, info)) PassNgMessage(*message, call);
  if (const auto error = SubElementData(kSubPpError, info)) ReportPpError(*error, call);
  if (const auto message = SubElementData(kSubSuotaInfo, info)) PassSuotaInfo(*message, call);
}

void HandlePpQualityReport(const Signal& release, const Call& call) {
  const auto report = SubElementData(kSubQualityReport, release);
  if (!report) return;
  const size_t length = report->size() + 1;  // it counts the type
  for (const ReportVersion& version : kReportVersions) {
    if (length < version.least_length) continue;
    wire::Reader in{*report};
    PpReportedCounters counters{};
    for (size_t i = 0; i < version.counters; ++i) counters[i] = in.le16();
    // On a shared line the figures go to the handset that took the call. A length below 32 matches
    // no version, and the report is dropped.
    return AddPPReportedStatistics(IsValidPpid(call.active_ppid) ? call.active_ppid : call.ppid, counters);
  }
}

}  // namespace app_cc
