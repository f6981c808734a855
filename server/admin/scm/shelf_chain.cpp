// The shelf's place in the chain, and the start-up that follows once the whole chain is known: voice paths,
// base-station servers, card drivers and, when the cards have settled, the first SIP registrations.
#include "lib/platform/attribute.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "proto/signal/iwu_control.h"
#include "proto/signal/multi_link.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/scm/scm.h"
#include "server/dect/dect.h"
#include "server/rfp/wired.h"

namespace admin {
namespace {

constexpr char kLinkTracePath[] = "/tmp/link_test";

constexpr int kMostShelvesStartingInParallel = 2;
constexpr std::chrono::seconds kBaseDelay = 1s;
constexpr std::chrono::seconds kParallelShelfSpacing = 2s;
constexpr std::chrono::seconds kSerialShelfSpacing = 80s;
constexpr auto kCardPollInterval = 20s;
constexpr auto kSettlingTimePerShelf = 10s;

struct Position {
  uint8_t shelf = kUnknownShelf;
  uint8_t last_in_link = 0;

  bool operator==(const Position&) const = default;
};

enum class CardDetect { kAttach, kPoll, kRegister };

struct Chain {
  bool position_known = false;
  Position own;
  bool complete = false;
  uint8_t ActualNumberOfShelfs = 1;

  CardDetect card_detect = CardDetect::kAttach;
  int cards_at_last_poll = 0;
  Timer card_detect_timer = NewTimer(SCM_PROCESS_ID, kCardDetectTimer);
} chain;

void TraceLink(const std::string& text) {
  AppendToFile(kLinkTracePath, Format("%-10s %-20s Sh:%3d: %s\n", "scm.c", "HandleMultiLinkEvent",
                                      GetMyShelfNo(), text.c_str()));
}

SignalOf<LinkPosition> NewPosition(uint8_t to_shelf, Position position) {
  auto signal = ToShelf(to_shelf, NewSignal<LinkPosition>());
  signal->shelf = position.shelf;
  signal->last_in_link = position.last_in_link;
  return signal;
}

void SendShelfCount() {
  auto ind = ToShelf(kMasterShelf, NewSignal<ShelfCountInd>());
  ind->shelves = chain.ActualNumberOfShelfs;
  SendSignal(std::move(ind), QAP_IF_TSI_PROCESS_ID);
}

void start_card_drivers() {
  const bool parallel = chain.ActualNumberOfShelfs <= kMostShelvesStartingInParallel;
  CardDriverStart start{};
  start.delay_and_flag = kBaseDelay.count() | (parallel ? CardDriverStart::kParallel : 0);
  Signal request = ToShelf(kAllShelves, NewSignal());
  wire::CopyBytes(wire::BytesOf(start), wire::MutableBytesOf(request.header().Address));
  SendSignal(std::move(request), SCM_PROCESS_ID, SCM_PRIMITIVE, START_CARD_DRIVERS_req);
  LogMessage(kLogInfo, "%s - parallelStartUp: %d ActualNumberOfShelfs:%d", __func__, parallel,
             chain.ActualNumberOfShelfs);
}

void CompleteChain(uint8_t shelves, bool local) {
  TraceLink(Format("Last in link %d (%s)", chain.own.shelf, local ? "Local" : "Non Local"));
  chain.complete = true;
  chain.ActualNumberOfShelfs = shelves;
  if (IsMasterShelf()) {
    SendSignal(NewSignal(), IF_MULTILINK_PROCESS_ID, SCM_PRIMITIVE, ACTIVATE_LINK_VOICE_req);
    SendSignal(NewPosition(kMasterShelf, {kMasterShelf, 1}), BIP_PROCESS_ID, MULTI_LINK_PRIMITIVE,
               LINK_POS_ind);
    SendSignal(NewSignal(), IWU_PROCESS_ID, IWU_PRIMITIVE, IWU_RF_CONFIG_req);
    start_card_drivers();
  }
  SendShelfCount();
  RequestGeneralSettingsLoad();
}

void RestartForNewPosition(Position position) {
  const std::string reason =
      Format("scm: Link configuration has changed %d -> %d", chain.own.shelf, position.shelf);
  LogMessage(kLogCritical, "%s", reason.c_str());
  RequestSystemRestart(reason);
}

void OnOwnPosition(Position position) {
  TraceLink("in Local ");
  chain.position_known = true;
  chain.own = position;
  SetMyShelfNo(position.shelf);

  // qif_scm does not know its shelf yet.
  auto to_supervisor = NewPosition(kUnknownShelf, position);
  to_supervisor->header.OrgSrcShelfNo = kUnknownShelf;
  SendSignal(std::move(to_supervisor), QAP_IF_SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE, LINK_POS_ind);

  const bool last = position.last_in_link != 0;
  if (!IsMasterShelf()) {
    TraceLink("Send to Master ");
    SendSignal(NewPosition(kMasterShelf, {position.shelf, last}), SCM_PROCESS_ID, MULTI_LINK_PRIMITIVE,
               LINK_POS_ind);
    if (last) SendSignal(ToShelf(kMasterShelf, NewSignal()), SCM_PROCESS_ID, SCM_PRIMITIVE, ARI_req);
  }
  if (last) CompleteChain(position.shelf, true);
}

void OnPosition(const Signal& signal) {
  const auto* ind = signal.As<LinkPosition>();
  if (!ind) return;
  const uint8_t sender = signal.header().OrgSrcShelfNo;
  const bool local = sender == GetMyShelfNo() || sender == kUnknownShelf;
  TraceLink(Format("OSh:%d, Sh:%d, Last:%d Local: %d", sender, ind->shelf, ind->last_in_link, local));
  const Position position{ind->shelf, ind->last_in_link};

  // A shelf that has lost the one before it reports whatever number it reads, or kUnknownShelf.
  if (local && chain.position_known && position != chain.own) return RestartForNewPosition(position);
  if (ind->shelf < 1 || ind->shelf > kMaxShelves)
    return LogSignalError(signal, "No shelf has position %d", ind->shelf);
  if (local) return OnOwnPosition(position);

  // That shelf has just started, and so will its interface processes.
  if (IsMasterShelf()) ForgetReadiness(ind->shelf);
  if (ind->last_in_link) CompleteChain(ind->shelf, false);
}

void AnswerPositionRequest(const Signal& request) {
  AppendToFile(kLinkTracePath, "");
  const ProcessId requester = request.header().OrgSrcProcessId;
  auto cfm = NewCfmResSignal<LinkPosition>(request);
  cfm->shelf = chain.own.shelf;
  cfm->last_in_link = chain.own.last_in_link;
  SendSignal(std::move(cfm), requester, MULTI_LINK_PRIMITIVE, LINK_POS_cfm);

  if (requester != QAP_IF_TSI_PROCESS_ID) return;
  // qif_tsi starts after the chain is complete, and has missed the count.
  if (chain.complete && IsMasterShelf()) SendShelfCount();
  // The answer sets its switch up anew, with every slot muted; the calls that stand follow it on the link.
  SwitchVoicePathsAgain();
}

void AttachAllSlots() {
  if (!platform::WriteAttribute("/sys/bus/qbp/dev_attach", "0xff\n"))
    LogMessage(kLogError, "Cannot attach the card slots: %m");
  if (!IsMasterShelf()) return;
  chain.card_detect = CardDetect::kPoll;
  LogMessage(kLogDebug, "Start poll card detect done");
  StartTimer(chain.card_detect_timer, kCardPollInterval);
}

void PollCards() {
  int cards = 0;
  for (unsigned slot = 0; slot < kSlotsPerShelf; ++slot) cards += is_card_present(0, slot) != EMPTY;
  const int before = std::exchange(chain.cards_at_last_poll, cards);
  if (cards != before) return StartTimer(chain.card_detect_timer, kCardPollInterval);
  chain.card_detect = CardDetect::kRegister;
  StartTimer(chain.card_detect_timer, chain.ActualNumberOfShelfs * kSettlingTimePerShelf);
  LogMessage(kLogInfo, "Final poll card detect done - %d|%d", before, cards);
}

void StartSipRegistration() {
  SendSignal(ToShelf(kMasterShelf, NewSignal()), APP_DB_PROCESS_ID, SCM_PRIMITIVE, INITIAL_SIP_REGISTER_req);
  LogMessage(kLogDebug, "Start initial sip register");
}

}  // namespace

bool IsMasterShelf() { return chain.own.shelf == kMasterShelf; }

void HandleMultiLinkEvent(const Signal& signal) {
  switch (signal.sub_event()) {
    case LINK_POS_ind: return OnPosition(signal);
    case LINK_POS_req: return AnswerPositionRequest(signal);
    default:
      LogSignalError(signal, "MULTI_LINK_PRIMITIVE: Unexpected subevent: 0x%x in %s (%s)", signal.sub_event(),
                     __func__, "scm.c");
  }
}

void OnStartCardDrivers(const Signal& signal) {
  const auto start = wire::Reader{wire::BytesOf(signal.header().Address)}.record<CardDriverStart>();
  const bool parallel = (start.delay_and_flag & CardDriverStart::kParallel) != 0;
  const std::chrono::milliseconds base =
      std::chrono::seconds{start.delay_and_flag & ~CardDriverStart::kParallel};
  const unsigned shelves_before = IndexOf(chain.own.shelf);
  const std::chrono::milliseconds delay = parallel ? shelves_before * kParallelShelfSpacing + kBaseDelay
                                                   : shelves_before * kSerialShelfSpacing + base;
  LogMessage(kLogInfo, "Start card detect drivers - ParallelStartUp: %d Delay:%d BaseDelay:%d", parallel,
             static_cast<int>(delay.count()), static_cast<int>(base.count()));
  StartTimer(chain.card_detect_timer, delay);
  if (IsMasterShelf()) RfpManagementStart();
}

void OnCardDetectTimer() {
  switch (chain.card_detect) {
    case CardDetect::kAttach: return AttachAllSlots();
    case CardDetect::kPoll: return PollCards();
    case CardDetect::kRegister: return StartSipRegistration();
  }
}

}  // namespace admin

int GetActualNumberOfShelfs() { return admin::chain.ActualNumberOfShelfs; }
