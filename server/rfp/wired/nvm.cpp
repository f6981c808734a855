// Reading and writing an RFP's non-volatile memory, and the check of three of its values that every RFP of
// generation 5 or 6 gets when it comes up. At most one read of an RFP is under way at a time: its instance
// collects the data, and gives up after 2 s.
#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/qsf/config.h"
#include "proto/emd/rfp_management.h"
#include "proto/link/line_rfp.h"
#include "proto/signal/wired_rfp.h"
#include "server/admin/admin.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr std::chrono::milliseconds kReadTimeout = 2000ms;
constexpr std::chrono::milliseconds kRestartAfterCorrection = 10000ms;
constexpr uint8_t kReadLengthMask = 0x3F;

// NVM addresses of area 0 and what they must hold.
constexpr uint16_t kTxLevelsAddress = 0x39;
constexpr uint16_t kBitErrorAddress = 0x12;
constexpr uint16_t kDiversityAddress = 0x29;
constexpr uint8_t kBitErrorDetection = 0x22;

constexpr std::string_view kOperation = "RfpUpdateNvmValues";

std::unordered_map<RfpNo, NvmInstance>& Instances() {
  static std::unordered_map<RfpNo, NvmInstance> instances;
  return instances;
}

// The pieces that an RFP has been asked to read and has not answered yet, in the order asked. An RFP answers
// them in turn, but an answer can be lost on the line, and that of a read which has ended (given up, most
// often) can still come. An answer names neither its address nor its read: the piece ahead of it in the line
// and its length tell which it is.
struct Piece {
  uint16_t address;
  uint8_t count;
  bool owed;  // by a read that has ended; else a piece of the read under way
  std::chrono::milliseconds asked;
};
// An owed answer that has not come by then was lost.
constexpr std::chrono::milliseconds kLateAnswerLimit = 10000ms;

// The line of an RFP, and an answer that it holds back: one of the length that an ended read was owed, which
// came for a read under way of other memory. Which of the two it answers shows only by whether another answer
// follows it.
struct Line {
  std::deque<Piece> pieces;
  std::optional<std::vector<uint8_t>> held;
};

std::unordered_map<RfpNo, Line>& Lines() {
  static std::unordered_map<RfpNo, Line> lines;
  return lines;
}

// The link server asks for the data in pieces.
void NotePieces(RfpNo rfp, uint8_t length, uint16_t address) {
  std::deque<Piece>& line = Lines()[rfp].pieces;
  // Those of an RFP that answers nothing at all go too.
  while (!line.empty() && line.front().owed && GetClock() - line.front().asked >= kLateAnswerLimit)
    line.pop_front();
  for (size_t offset = 0; offset < length; offset += line_rfp::NvmAccess::kMaxRead) {
    const size_t count = std::min(line_rfp::NvmAccess::kMaxRead, length - offset);
    line.push_back({static_cast<uint16_t>(address + offset), static_cast<uint8_t>(count), false, GetClock()});
  }
}

// The pieces of a read that ends unanswered are owed from now on.
void EndPieces(RfpNo rfp) {
  const auto found = Lines().find(rfp);
  if (found == Lines().end()) return;
  for (Piece& piece : found->second.pieces) piece.owed = true;
  found->second.held.reset();
}

enum class Match { kTake, kDrop, kHold };

// What to do with an answer of `count` octets: take it for the read under way, drop it as one that an ended
// read was owed, or hold it back until it shows which of the two it is. The owed answers are always ahead of
// those of the read under way; those that are overdue, or whose length this one does not have, were lost.
Match MatchAnswer(RfpNo rfp, uint8_t count) {
  const auto found = Lines().find(rfp);
  if (found == Lines().end()) return Match::kTake;
  Line& line = found->second;
  // Another answer came after it: one held back was the owed one.
  if (std::exchange(line.held, std::nullopt))
    LogMessage(kLogInfo, "%s, %s No instance for RFP %d \n", "rfp_management", "read_rfp_emd_data", rfp);
  std::deque<Piece>& pieces = line.pieces;
  const auto now = GetClock();
  while (!pieces.empty() && pieces.front().owed &&
         (now - pieces.front().asked >= kLateAnswerLimit || pieces.front().count != count)) {
    pieces.pop_front();
  }
  if (pieces.empty()) {
    Lines().erase(found);
    return Match::kTake;
  }
  const Piece answered = pieces.front();
  pieces.pop_front();
  if (!answered.owed) return Match::kTake;
  const auto next = std::ranges::find_if(pieces, [](const Piece& piece) { return !piece.owed; });
  if (next == pieces.end()) return Match::kDrop;
  // A late answer to the same address and length holds just what the read under way asks for next. Its own
  // answer is then owed in its place.
  if (next->address == answered.address && next->count == answered.count) {
    next->owed = true;
    return Match::kTake;
  }
  // Answers come in turn, so when the read under way waits for its last piece, one that follows this answer
  // shows it to be the owed one; none before the read's time is up shows it to be the read's own.
  if (next->count == count && std::next(next) == pieces.end()) return Match::kHold;
  return Match::kDrop;
}

// The answer held back for the read under way, when no other came after it: the owed one it was taken for was
// lost. The pieces up to the read's own are then answered.
std::optional<std::vector<uint8_t>> TakeHeldAnswer(RfpNo rfp) {
  const auto found = Lines().find(rfp);
  if (found == Lines().end() || !found->second.held) return std::nullopt;
  Line& line = found->second;
  std::optional<std::vector<uint8_t>> held = std::exchange(line.held, std::nullopt);
  while (!line.pieces.empty() && line.pieces.front().owed) line.pieces.pop_front();
  if (!line.pieces.empty()) line.pieces.pop_front();
  return held;
}

// RFPs whose check chain was asked for while a read of theirs was under way: it starts when that read ends.
std::unordered_set<RfpNo>& DeferredChecks() {
  static std::unordered_set<RfpNo> deferred;
  return deferred;
}

void RunDeferredCheck(RfpNo rfp) {
  if (Instances().contains(rfp) || !DeferredChecks().erase(rfp)) return;
  RfpUpdateNvmValues(rfp, 0);
}

NvmInstance* NewInstance(RfpNo rfp, uint8_t kind, uint8_t length, uint32_t address, const EmdOrigin& origin) {
  auto [entry, added] = Instances().try_emplace(rfp);
  if (!added) return nullptr;
  NvmInstance& instance = entry->second;
  instance.rfp = rfp;
  instance.expected = length & kReadLengthMask;
  instance.address = address;
  instance.kind = kind;
  instance.origin = origin;
  instance.read_timer = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kReadTimer, rfp);
  StartTimer(instance.read_timer, kReadTimeout);
  return &instance;
}

int Milliwatts(uint8_t code, bool dect6) { return TxLevelMilliwatts(code).value_or(dect6 ? 100 : 250); }

struct TxCodes {
  uint8_t dect;
  uint8_t dect6;
};

TxCodes WantedTxCodes() {
  bool found = false;
  const int32_t setting = ConfigGetInt("tx_power.rfp", 250, &found);
  if (!found) return {0xFF, 0x95};
  const int milliwatts = setting & 0xFF;
  if (const auto code = TxLevelCode(milliwatts, false)) return {*code, *TxLevelCode(milliwatts, true)};
  TracePrint(5, " ", "RFP TX power set to not supported value %d mW \n", milliwatts);
  return {0xFF, 0x95};
}

void RestartSoon(RfpNo rfp) {
  auto& timer = CorrectionTimers()[rfp];
  timer = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kCorrectionTimer, rfp);
  StartTimer(timer, kRestartAfterCorrection);
}

// Step 0 goes on with the bit-error setting of a generation 5 RFP, and with the diversity of the others.
void ContinueAfterTxLevels(RfpNo rfp) { RfpUpdateNvmValues(rfp, GetRfpGeneration(rfp) == 5 ? 1 : 2); }

void OnTxLevels(const NvmInstance& read, uint8_t status) {
  const RfpNo rfp = read.rfp;
  if (status != 0) return ContinueAfterTxLevels(rfp);
  const TxCodes current{read.data[0], read.data[1]};
  const TxCodes wanted = WantedTxCodes();
  if (current.dect == wanted.dect && current.dect6 == wanted.dect6) {
    TracePrint(5, " ", "Accepting RFP %d (%03Xh) TX levels: DECT: %d, DECT 6.0: %d \n", rfp, rfp,
               Milliwatts(current.dect, false), Milliwatts(current.dect6, true));
    return ContinueAfterTxLevels(rfp);
  }
  SendRfpNvmWriteReq(rfp, 0, 2, kTxLevelsAddress, Octets<2>{wanted.dect, wanted.dect6});
  TracePrint(
      5, " ", "Updating RFP %d (%03Xh) New TX levels %d : DECT code %d, DECT 6.0 code %d (old %d %d) \n", rfp,
      rfp, ConfigGetInt("tx_power.rfp", 250) & 0xFF, wanted.dect, wanted.dect6, current.dect, current.dect6);
  RestartSoon(rfp);
}

void OnBitError(const NvmInstance& read, uint8_t status) {
  const RfpNo rfp = read.rfp;
  if (status != 0) return RfpUpdateNvmValues(rfp, 2);
  const uint8_t current = read.data[0];
  if (current == kBitErrorDetection) {
    TracePrint(5, " ", "RFP %d (%03Xh) addr. 0x12: bit error setting is %02X - OK \n", rfp, rfp, current);
    return RfpUpdateNvmValues(rfp, 2);
  }
  TracePrint(2, " ", "Enabling error check bit in RFP %03d (%03Xh) \n", rfp, rfp);
  SendRfpNvmWriteReq(rfp, 0, 1, kBitErrorAddress, Octets<1>{kBitErrorDetection});
  TracePrint(5, " ", "Updating RFP %d (%03Xh) New detect bit error setting %02X (old %02X) \n", rfp, rfp,
             kBitErrorDetection, current);
  RestartSoon(rfp);
}

// A failed read leaves the data zero, which ends the chain too.
void OnDiversity(const NvmInstance& read) {
  const RfpNo rfp = read.rfp;
  const uint8_t value = read.data[0];
  if (value == 0) return;
  TracePrint(
      0, " ",
      "RFP %03d (%03xh) - Wrong Antenna diversity value (%02X) detected. Changing value and restarting base "
      "station.\n",
      rfp, rfp, value);
  LogMessage(kLogDebug, "Wrong Antenna diversity value (%d) detected on rfp=%d - restarting shortly", value,
             rfp);
  RfpUpdateNvmValues(rfp, 3);
}

bool IsInternal(const NvmInstance& instance) {
  return instance.origin.process == kUnset && instance.origin.card_type == kUnset;
}

// The check kinds that the chain runs on, and the step each one is.
// clang-format off
enum CheckKind : uint8_t {
  kBandRead       = 0x33,  // for the configuration read
  kTimeslotRead   = 0x39,
  kPcsRead        = 0x3D,
  kTxLevelsCheck  = 0x4D,
  kBitErrorCheck  = 0x57,
  kDiversityCheck = 0x5D,
  kDiversityWrite = 0x5F,
};
// clang-format on

struct CheckStep {
  uint8_t kind;
  uint16_t address;
  uint8_t length;
  const char* failure;  // logged behind the RFP's number
};

// clang-format off
constexpr CheckStep kSteps[] = {
    {kTxLevelsCheck,  kTxLevelsAddress,  2, "asking for tx level (X), but error 2 "},
    {kBitErrorCheck,  kBitErrorAddress,  2, "asking for detect bit error setting in RFP, but error 2 "},
    {kDiversityCheck, kDiversityAddress, 1, "asking for Antenna diversity, but error "},
    {kDiversityWrite, kDiversityAddress, 1, "asking for Antenna diversity, but error "},
};
// clang-format on

}  // namespace

std::array<Timer, kWiredRfpCount>& CorrectionTimers() {
  static std::array<Timer, kWiredRfpCount> timers;
  return timers;
}

std::optional<uint8_t> TxLevelCode(int milliwatts, bool dect6) {
  switch (milliwatts) {
    case 1: return 0x19;
    case 3: return 0x22;
    case 10: return 0x31;
    case 25: return 0x48;
    case 50: return 0x60;
    case 100: return 0x95;
    case 250: return dect6 ? 0x95 : 0xFF;
    default: return std::nullopt;
  }
}

uint32_t SendRfpNvmWriteReq(RfpNo rfp, uint8_t area, uint8_t length, uint16_t address, ByteView data) {
  if (GetLineRfpState(rfp) != kRfpUp) return kRfpResultNotUp;
  if (IsLineRfpSpecialModel(rfp)) return kRfpResultNotPossible;
  if (rfp >= kWiredRfpCount) return kRfpResultNotWired;
  auto request = NewSignal<RfpNvmReq>(wire::Writer{}
                                          .bytes(data.first(std::min<size_t>(length, data.size())))
                                          .fill(RfpNvmReq::kPadding)
                                          .view());
  request->rfp = rfp;
  request->area = area;
  request->length = length;
  request->address = address;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_NVM_WRITE_req);
  return kRfpResultDone;
}

uint32_t SendRfpNvmReadReq(RfpNo rfp, uint8_t area, uint8_t length, uint16_t address) {
  if (GetLineRfpState(rfp) != kRfpUp) return kRfpResultNotUp;
  if (IsLineRfpSpecialModel(rfp)) return kRfpResultNotPossible;
  if (rfp >= kWiredRfpCount) return kRfpResultNotWired;
  auto request = NewSignal<RfpNvmReq>(RfpNvmReq::kPadding);
  request->rfp = rfp;
  request->area = area;
  request->length = length;
  request->address = address;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_NVM_READ_req);
  NotePieces(rfp, length, address);
  return kRfpResultDone;
}

NvmInstance* create_rfp_instance_internal_req(uint8_t kind, RfpNo rfp, uint8_t length, uint32_t address,
                                              std::string_view operation) {
  NvmInstance* instance = NewInstance(rfp, kind, length, address, {});
  if (!instance)
    LogMessage(kLogInfo, "%.*s Ongoing read req - deny further access\n", static_cast<int>(operation.size()),
               operation.data());
  return instance;
}

NvmInstance* create_rfp_instance_emd_req(const EmdMessage& request, uint8_t reply, RfpNo rfp, uint8_t length,
                                         uint32_t address) {
  return NewInstance(rfp, reply, length, address, request.origin);
}

void FreeRfpInstance(RfpNo rfp) {
  if (Instances().erase(rfp)) EndPieces(rfp);
  RunDeferredCheck(rfp);
}

namespace {

// True when the data complete the read, which has then ended.
bool TakeData(NvmInstance& instance, ByteView data, uint8_t count) {
  // What would pass the end of the data field is not kept.
  wire::CopyBytes(data.first(std::min<size_t>(count, data.size())),
                  std::span{instance.data}.subspan(std::min<size_t>(instance.received, 64)));
  instance.received = static_cast<uint8_t>(std::min<size_t>(instance.received + count, 255));
  if (instance.received < instance.expected) return false;
  read_rfp_emd_cfm(instance.rfp, kRfpResultDone);
  return true;
}

}  // namespace

void OnNvmData(const Signal& signal) {
  const auto* ind = signal.As<BifNvmDataInd>();
  if (!ind) return;
  const auto found = Instances().find(ind->rfp);
  const Match match = MatchAnswer(ind->rfp, ind->count);
  const ByteView data = signal.Tail<BifNvmDataInd>();
  if (match == Match::kHold && found != Instances().end()) {
    Lines()[ind->rfp].held.emplace(data.begin(), data.begin() + std::min<size_t>(ind->count, data.size()));
    return;
  }
  if (match != Match::kTake || found == Instances().end()) {
    return LogMessage(kLogInfo, "%s, %s No instance for RFP %d \n", "rfp_management", "read_rfp_emd_data",
                      ind->rfp.value());
  }
  TakeData(found->second, data, ind->count);
}

void OnReadTimeout(const Signal& signal) {
  const auto* expiry = signal.As<TimerExpiry>();
  if (!expiry) return;
  const auto rfp = static_cast<RfpNo>(expiry->context);
  const auto found = Instances().find(rfp);
  if (found != Instances().end()) {
    const auto held = TakeHeldAnswer(rfp);
    if (held && TakeData(found->second, *held, static_cast<uint8_t>(held->size()))) return;
  }
  read_rfp_emd_cfm(rfp, kRfpResultNotPossible, true);
}

namespace {

void CompleteRead(RfpNo rfp, uint8_t status, bool from_timer) {
  auto node = Instances().extract(rfp);
  if (!node) {
    RfpReadCfgSM(kCfgNoInstance, rfp);
    return LogMessage(kLogCritical, "%s, %s No rfp_inst rfp=%d\n", "rfp_management", "read_rfp_emd_cfm", rfp);
  }
  const NvmInstance& instance = node.mapped();
  EndPieces(rfp);
  if (!IsInternal(instance)) return AnswerNvmRead(instance, status);
  switch (instance.kind) {
    case kBandRead:
    case kTimeslotRead: {
      const uint8_t value = instance.kind == kTimeslotRead && instance.data[0] == 0x80 ? 2 : instance.data[0];
      if (from_timer) return RfpReadCfgSM(kCfgReadTimeout, rfp);
      if (status == kRfpResultDone)
        RfpReadCfgSM(instance.kind == kBandRead ? kCfgFreqBand : kCfgTimeslot, rfp, Octets<1>{value});
      return;
    }
    case kPcsRead: return;
    case kTxLevelsCheck: return OnTxLevels(instance, status);
    case kBitErrorCheck: return OnBitError(instance, status);
    case kDiversityCheck: return OnDiversity(instance);
    default:
      return LogMessage(kLogCritical, "%s, %s unknown org_return_subevent\n", "rfp_management",
                        "read_rfp_emd_cfm");
  }
}

int ReadForConfiguration(RfpNo rfp, uint8_t kind, uint16_t address) {
  if (Instances().contains(rfp)) return kRfpResultBusy;
  if (!create_rfp_instance_internal_req(kind, rfp, 1, address, "RfpReadCfg")) return -1;
  const auto result = static_cast<int>(SendRfpNvmReadReq(rfp, 0, 1, address));
  if (result != kRfpResultDone) FreeRfpInstance(rfp);
  return result;
}

}  // namespace

void read_rfp_emd_cfm(RfpNo rfp, uint8_t status, bool from_timer) {
  CompleteRead(rfp, status, from_timer);
  RunDeferredCheck(rfp);
}

int ReadRfpFreqBand(RfpNo rfp) { return ReadForConfiguration(rfp, kBandRead, 0x0E); }
int ReadRfpTimeslot(RfpNo rfp) { return ReadForConfiguration(rfp, kTimeslotRead, 0x0F); }

void StartRfpCfgRetryTimer(Timer& timer, std::chrono::milliseconds delay, RfpNo rfp) {
  if (!timer) timer = NewTimer(RFP_MANAGEMENT_PROCESS_ID, kCfgRetryTimer);
  timer.set_address(uint32_t{static_cast<uint8_t>(rfp)} << 24 | uint32_t{static_cast<uint8_t>(rfp >> 8)}
                                                                    << 16);
  StartTimer(timer, delay);
}

void StopRfpTimer(Timer& timer) { DeleteTimer(timer); }

void RfpUpdateNvmValues(RfpNo rfp, int step) {
  if (step < 0 || step >= static_cast<int>(std::size(kSteps))) {
    return LogMessage(kLogDebug, "%s Unknown event=%u for RFPNo=%u", kOperation.data(), step, rfp);
  }
  if (step == 2 && GetRfpGeneration(rfp) != 6) return;
  // An RFP tells its PCS text, which starts the chain, while its configuration is still being read.
  if (step == 0 && Instances().contains(rfp)) {
    DeferredChecks().insert(rfp);
    return LogMessage(kLogInfo, "%s Ongoing read req - check follows it", kOperation.data());
  }
  const CheckStep& check = kSteps[step];
  if (!create_rfp_instance_internal_req(check.kind, rfp, check.length, check.address, kOperation)) return;
  if (check.kind == kDiversityWrite) {
    const uint32_t result = SendRfpNvmWriteReq(rfp, 0, 1, kDiversityAddress, Octets<1>{0});
    FreeRfpInstance(rfp);
    if (result == kRfpResultDone) return RestartSoon(rfp);
    return LogMessage(kLogDebug, "%d %s\n", rfp, check.failure);
  }
  if (SendRfpNvmReadReq(rfp, 0, check.length, check.address) == kRfpResultDone) return;
  FreeRfpInstance(rfp);
  LogMessage(kLogDebug, "%d %s\n", rfp, check.failure);
}

std::optional<int> TxLevelMilliwatts(uint8_t code) {
  switch (code) {
    case 0x19: return 1;
    case 0x22: return 3;
    case 0x31: return 10;
    case 0x48: return 25;
    case 0x60: return 50;
    case 0x95: return 100;
    default: return std::nullopt;
  }
}

}  // namespace wired
