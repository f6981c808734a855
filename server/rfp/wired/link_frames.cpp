// What the RFP side of a running link sends: MAC primitives, lower-layer management, link information, the
// progress of a firmware update and the port's events, each passed on to the process that it is for.
#include <algorithm>

#include "proto/signal/ccf.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/trace.h"
#include "server/rfp/wired/link_server.h"

namespace wired {
namespace {

using namespace line_rfp;

// The part number of the 2.4 GHz model, whose RFP makes the whole system use that band.
constexpr std::string_view k2g4PartNumber = "PN:90000440";

// The body's octets behind the first two (kind or sub-type, and what follows); empty and logged when too
// long.
std::optional<ByteView> Sdu(const Frame& frame, const char* handler) {
  // Signed on purpose: a frame of 9 octets gives -1, which passes the check below, where an
  // unsigned difference would wrap to a huge length.
  const auto length = static_cast<int>(frame.bytes.size()) - 10;
  if (length > static_cast<int>(kMaxSduLength)) {
    LogMessage(kLogError, "%s - Invalid SduLength: %d", handler, length);
    return std::nullopt;
  }
  // Skips just the kind or sub-type. The minimum keeps an empty body from being cut past its end
  // and yields an empty SDU.
  return frame.body.subspan(std::min<size_t>(frame.body.size(), 1));
}

void RfpHandleMacDataMsg(LineRfpLink& link, const Frame& frame) {
  if (frame.bytes.size() < 10) {
    return LogMessage(kLogError, "%s - Invalid SduLength: %d", "RfpHandleMacDataMsg",
                      static_cast<int>(frame.bytes.size()) - 10);
  }
  const auto sdu = Sdu(frame, "RfpHandleMacDataMsg");
  if (!sdu) return;
  const uint8_t kind = frame.body[0];
  const uint8_t connection = frame.body[1];
  SubEvent primitive;
  switch (kind) {
    case kConInd: primitive = CCF_CON_ind; break;
    case kCoDataInd: primitive = CCF_CO_DATA_ind; break;
    case kCoDtrInd: primitive = CCF_CO_DTR_ind; break;
    case kDisInd: primitive = CCF_DIS_ind; break;
    case kEncEksInd: primitive = CCF_ENC_EKS_ind; break;
    default:
      return LogMessage(kLogCritical, "Unknown message type received from RfpNo:%u 0x%02x", link.index, kind);
  }
  // The SDU still starts with the connection, which travels in the address instead. A body of
  // kind, 2, AA, BB becomes a signal for connection 2 with the payload AA BB.
  Signal ind = NewSignal(sdu->subspan(1));
  ind.header().Address = MacAddress{LineRfpLinkToRfpNo(link.index), connection}.word();
  SendSignal(std::move(ind), RFP_MANAGE_PROCESS_ID, CCF_PRIMITIVE, primitive);
}

void OnUplaneConnectCfm(LineRfpLink& link, const Frame& frame) {
  wire::Reader in{frame.body};
  const auto cfm = in.record<UplaneConnectCfm>();
  // A confirmation that is too short is dropped without a log entry.
  if (!in.ok()) return;
  auto signal = NewSignal<CcfMeUplane>();
  signal.header().Address = cfm.pmid_word;
  signal->id.rfp = LineRfpLinkToRfpNo(link.index);
  signal->id.uplane = cfm.uplane;
  SendSignal(std::move(signal), RFP_MANAGE_PROCESS_ID, CCF_LLME_PRIMITIVE, CCF_ME_UPLANE_CONNECT_cfm);
}

void OnLinkReady(LineRfpLink& link) {
  // A repeated ready frame on a running link is ignored; it would otherwise announce the link
  // again and reset its sync state.
  if (link.state != kStartupAccepted) return;
  const RfpNo rfp = LineRfpLinkToRfpNo(link.index);
  auto up = NewSignal<HlMeRfpLinkUp>();
  up->rfp = rfp;
  SendSignal(std::move(up), RFP_MANAGE_PROCESS_ID);
  link.state = kLinkRunning;
  // Starting as not synchronised makes the first sync report count as news in OnLinkInfo.
  link.sync = kNotSynchronised;
  // Link 0 speaks for the whole shelf, so the master gets one ready indication and not one for
  // each link.
  if (link.index == 0) {
    Signal ready = NewSignal();
    ready.header().DstShelfNo = kMasterShelf;
    SendSignal(std::move(ready), SCM_PROCESS_ID, BIF_PRIMITIVE, BIF_READY_ind);
  }
}

void OnLinkInfo(LineRfpLink& link, const Frame& frame) {
  wire::Reader in{frame.body};
  const auto info = in.record<LinkInfo>();
  // Taken before link.sync changes. It sets the log level: gaining sync is logged as information,
  // a repeated report only as debug. With a link that is down it is the other way round, as one
  // without sync has little to lose.
  const bool was_lost = link.sync == kNotSynchronised;
  switch (info.code) {
    case LinkInfo::kDown:
      return LogMessage(was_lost ? kLogDebug : kLogInfo, "RfpNo:%u (RPN:0x%02x). Signal link down",
                        link.index, link.rpn);
    case LinkInfo::kUp: return;
    case LinkInfo::kSyncLost:
      LogMessage(kLogInfo, "RfpNo:%u (RPN:0x%02x). Lost sync", link.index, link.rpn);
      link.sync = kNotSynchronised;
      return;
    case LinkInfo::kSyncPrimary:
      LogMessage(was_lost ? kLogInfo : kLogDebug,
                 "RfpNo:%u (RPN:0x%02x). Synchronized to primary RPN:0x%02x, RSSI:%u", link.index, link.rpn,
                 info.rpn, info.rssi);
      break;
    case LinkInfo::kSyncSecondary:
      LogMessage(was_lost ? kLogInfo : kLogDebug,
                 "RfpNo:%u (RPN:0x%02x). Synchronized to secondary RPN:0x%02x, RSSI:%u", link.index, link.rpn,
                 info.rpn, info.rssi);
      break;
    default: return LogMessage(kLogInfo, "RfpNo:%u (RPN:0x%02x). Unknown link info.", link.index, link.rpn);
  }
  // Only the two synchronised codes get this far, since the other cases return. Their values are
  // used as SyncState directly, so both enumerations must keep the same numbers for them.
  link.sync = static_cast<SyncState>(info.code);
  link.sync_rpn = info.rpn;
  link.sync_rssi = info.rssi;
}

// Only a rise is passed on while the runtime image is written, so that a percentage is told once.
void OnUpdateStatus(LineRfpLink& link, const Frame& frame) {
  wire::Reader in{frame.body};
  // The progress record starts behind the first two octets of the body.
  in.skip(2);
  const auto progress = in.record<FlashProgress>();
  if (!in.ok()) return;
  uint8_t percent = 0;
  // Any other status is passed on each time, with 0 percent and without touching the stored
  // progress.
  if (progress.status == FLASH_RUNTIME) {
    // Half the total is added to round to the nearest percent: 2 of 3 gives (200 + 1) / 3 = 67,
    // where plain division would give 66.
    const uint32_t total = progress.total;
    // Nothing to write counts as all of it written.
    percent = total == 0 ? 100 : static_cast<uint8_t>((progress.done * 100U + total / 2) / total);
    // Equal or lower values stop here, so 0 percent is not sent when the stored progress is still
    // 0.
    if (percent <= link.update_progress) return;
    link.update_progress = percent;
  }
  auto ind = NewSignal<BifUpdateStatusInd>();
  ind->rfp = LineRfpLinkToRfpNo(link.index);
  ind->progress = progress;
  ind->percent = percent;
  SendToMaster(std::move(ind));
}

// --- RFP_LLME_DATA

bool Is2g4PartNumber(std::string_view text) {
  // The text may come with its terminator, so exactly one trailing NUL is allowed; anything else
  // behind the number makes the comparison fail.
  if (text.size() == k2g4PartNumber.size() + 1 && text.back() == '\0') text.remove_suffix(1);
  return text == k2g4PartNumber;
}

void OnDebugText(LineRfpLink& link, wire::Reader& in) {
  // The length octet is limited twice, by the longest text allowed and by what the frame still
  // holds, so a wrong length shortens the text and does not fail the read.
  const size_t length = std::min<size_t>(in.u8(), kMaxDebugText);
  const ByteView text = in.bytes(std::min(length, in.remaining()));
  // The flag belongs to the server and not to the link: the first matching RFP sends the notice,
  // and later ones find it already sent.
  if (!Server().notice_2g4_sent && Is2g4PartNumber(wire::AsText(text))) {
    Server().notice_2g4_sent = true;
    Signal notice = NewSignal();
    notice.header().DstShelfNo = kMasterShelf;
    SendSignal(std::move(notice), RFP_MANAGE_PROCESS_ID, BIF_PRIMITIVE, BIF_2G4_RADIO_ind);
  }
  auto ind = NewSignal<BifDebugTextInd>(text);
  ind->rfp = LineRfpLinkToRfpNo(link.index);
  ind->length = static_cast<uint8_t>(text.size());
  SendToMaster(std::move(ind));
  RequestLineRfpIndication(link.index, kShowKnown);
}

void OnNvmData(LineRfpLink& link, wire::Reader& in) {
  const uint8_t area = in.u8();
  const uint8_t count = in.u8();
  const ByteView data = in.bytes(count);
  // The count may promise more octets than the frame has. Then nothing is sent, as a partial block
  // could be mistaken for a full one.
  if (!in.ok()) return LogMessage(kLogError, "Incomplete message");
  auto ind = NewSignal<BifNvmDataInd>(BifNvmDataInd::kPadding + count);
  ind->rfp = LineRfpLinkToRfpNo(link.index);
  ind->area = area;
  ind->count = count;
  // A block above the read limit is still passed on whole, and the receiver is told by this mark.
  ind->oversized = count > NvmAccess::kMaxRead ? 1 : 0;
  wire::CopyBytes(data, ind.tail());
  SendToMaster(std::move(ind), RFP_MANAGEMENT_PROCESS_ID);
}

void OnNeighbour(LineRfpLink& link, ByteView sdu) {
  wire::Reader in{sdu};
  const auto neighbour = in.record<Neighbour>();
  auto ind = NewSignal<BifNeighbourInd>();
  ind->rfp = LineRfpLinkToRfpNo(link.index);
  // An indication goes out in either case. A short record or another code sends only the RFP
  // number and the invalid mark, so the receiver is not left waiting for a result.
  if (in.ok() && neighbour.code == Neighbour::kValid) {
    ind->rfpi = neighbour.rfpi;
    ind->rssi = neighbour.rssi;
    ind->extra = neighbour.extra;
  } else {
    ind->invalid = 1;
  }
  SendToMaster(std::move(ind), RFP_MANAGEMENT_PROCESS_ID);
}

void OnSecondHalf(LineRfpLink& link, wire::Reader& in) {
  const RfpNo rfp = LineRfpLinkToRfpNo(link.index);
  auto ind = NewSignal<BifSecondHalfInd>();
  ind->rfp = rfp;
  // The octet holds only the low 8 bits of the number. For RFP 261 an octet of 4 means 260, so 256
  // is added. Both ports of a pair lie on the same side of 256, hence the RFP's own number can
  // decide.
  ind->first_half = in.u8() + (rfp > 255 ? 256 : 0);
  SendToMaster(std::move(ind));
  // From now on the link no longer counts as not up: another up report is ignored, while down,
  // sync errors and data errors are passed on.
  link.up = kRfpSecondHalfUp;
}

void OnPagingLimiter(LineRfpLink& link, bool on) {
  const RfpNo rfp = LineRfpLinkToRfpNo(link.index);
  if (on) {
    LogMessage(kLogInfo, "RfpNo:%u (RPN:0x%02x). Enabling rate limiter - start dropping pages.", link.index,
               link.rpn);
    TracePrint(
        2, " ",
        "RFP %03d %02Xh has enabled paging limiter (overload state) [Don't use group calls!!! - this is an "
        "extreme overload situation!!!] \n",
        rfp, rfp);
    TracePrint(
        2, " ",
        "When RFP enables paging limiter, the number of simultaneous incoming calls (voice & MSF) is fare to "
        "high and a lot of incoming calls are lost.\n");
    return;
  }
  LogMessage(kLogInfo, "RfpNo:%u (RPN:0x%02x). Disabling rate limiter - stop dropping pages.", link.index,
             link.rpn);
  TracePrint(2, " ", "RFP %03d %02Xh has disabled paging limiter (Normal state) \n", rfp, rfp);
}

void OnInfo(LineRfpLink& link, wire::Reader& in) {
  auto ind = NewSignal<BifInfoInd>();
  ind->rfp = LineRfpLinkToRfpNo(link.index);
  // Longer information is cut to the field's size, and shorter information fills only its
  // beginning.
  wire::CopyBytes(in.bytes(std::min(ind->info.size(), in.remaining())), ind->info);
  SendToMaster(std::move(ind));
}

// The sub-type and the SDU go along as they are.
void OnConfig(LineRfpLink& link, const Frame& frame, size_t sdu_length) {
  // One more than the SDU, because the sub-type in front of it is included; the minimum keeps the
  // cut within the body.
  auto ind = NewSignal<BifConfigInd>(frame.body.first(std::min(frame.body.size(), sdu_length + 1)));
  ind->rfp = LineRfpLinkToRfpNo(link.index);
  SendToMaster(std::move(ind));
}

void RfpHandleLlmeDataMsg(LineRfpLink& link, const Frame& frame) {
  // Those without data come as 9 bytes.
  if (frame.body.empty()) return;
  const auto sdu = Sdu(frame, "RfpHandleLlmeDataMsg");
  if (!sdu) return;
  const uint8_t type = frame.body[0];
  // Reads from behind the sub-type, so the handlers below start at their own first octet.
  wire::Reader in{*sdu};
  const RfpNo rfp = LineRfpLinkToRfpNo(link.index);
  switch (type) {
    case kMultiframeReq: {
      auto request = NewSignal<BifMultiframeReq>();
      request->rfp = rfp;
      return SendToMaster(std::move(request));
    }
    case kDummyBearerInd: {
      auto ind = NewSignal<BifDummyBearerInd>();
      ind->rfp = rfp;
      ind->report = in.u8();
      return SendToMaster(std::move(ind));
    }
    case kDebugText: return OnDebugText(link, in);
    case kNvmReadCfm: return OnNvmData(link, in);
    case kNeighbourInd: return OnNeighbour(link, *sdu);
    // Listed so that it does not end up as an unknown type in the critical log.
    case kIgnoredInd: return;
    case kSecondHalfInd: return OnSecondHalf(link, in);
    case kPagingLimitOn: return OnPagingLimiter(link, true);
    case kPagingLimitOff: return OnPagingLimiter(link, false);
    case kInfoInd: return OnInfo(link, in);
    // The difference is unsigned, so frames of 10 octets or fewer are given length 0 explicitly;
    // only their sub-type is then sent.
    case kConfigInd: return OnConfig(link, frame, frame.bytes.size() > 10 ? frame.bytes.size() - 10 : 0);
    default:
      return LogMessage(kLogCritical, "Unknown message type received from RfpNo:%u 0x%02x", link.index, type);
  }
}

// --- RFP_CONTROL

// A link that fails while the RFP is told who it is has gone, and the RFP with it.
void OnRfpUp(LineRfpLink& link, uint8_t cable_delay) {
  // Checked from left to right: an RFP that was already reported is not sent its identity again.
  // If sending fails, link.up stays kRfpNotUp and no up is reported.
  if (link.up != kRfpNotUp || !SendIdentity(link)) return;
  SendBifToRfpProcess(link, BIF_RFP_UP_ind, cable_delay);
  link.up = kRfpReportedUp;
  RequestLineRfpIndication(link.index, kShowUp);
}

void OnL2Samples(LineRfpLink&, const Frame& frame) {
  auto ind = NewSignal<BifL2StatisticsInd>();
  // The samples carry no RFP numbers. The shelf tells the receiver where they belong: it counts
  // sample 0 for the shelf's first RFP and goes on from there.
  ind->shelf = GetMyShelfNo();
  wire::CopyBytes(frame.body.subspan(std::min<size_t>(frame.body.size(), 1)), ind->samples);
  SendToMaster(std::move(ind));
}

void OnControl(LineRfpLink& link, const Frame& frame) {
  wire::Reader in{frame.body};
  const uint8_t code = in.u8();
  const uint8_t value = in.u8();  // 0 when absent
  // Needed before the switch, because an empty body reads as code 0 and would be treated like a
  // real code.
  if (frame.body.empty()) return;
  switch (code) {
    case kRfpIsUp: return OnRfpUp(link, value);
    case kRfpIsDown:
      // Only an RFP that was reported up can go down, so repeated reports, and one that follows
      // data errors, are dropped.
      if (link.up == kRfpNotUp) return;
      RequestLineRfpIndication(link.index, kShowWaiting);
      SendBifToRfpProcess(link, BIF_RFP_DOWN_ind, 0);
      link.up = kRfpNotUp;
      return;
    case kSyncError:
      if (link.up != kRfpNotUp) SendBifToRfpProcess(link, BIF_SYNC_ERROR_ind, value);
      return;
    case kL2Samples: return OnL2Samples(link, frame);
    // The three resets are passed on without a look at link.up; CountedReset leaves out RFPs that
    // are not up.
    case kSyncReset: return SendBifToRfpProcess(link, BIF_SYNC_RESET_ind, 0);
    case kFrameReset: return SendBifToRfpProcess(link, BIF_FRAME_RESET_ind, 0);
    case kRetransmitReset: return SendBifToRfpProcess(link, BIF_RETRANSMIT_RESET_ind, 0);
    case kDataErrors:
      if (link.up == kRfpNotUp) return;
      LineRfpSendFrame(link, RFP_CONTROL, wire::Writer{}.u8(kIndication).u8(kShowSilenced).view());
      link.data_errors = true;
      SendBifToRfpProcess(link, BIF_DATA_ERRORS_ind, value);
      // Set after the report, so that further data errors, or the down that may follow, are not
      // reported a second time. A later up report is accepted again and starts with the identity.
      link.up = kRfpNotUp;
      return;
    default: return;
  }
}

}  // namespace

// Entry for the frames of a link: the frame type picks the handler, and the MAC, LLME and control
// handlers then choose by the first octet of the body. The two confirmations at the top need no
// action, but are listed to keep them out of the critical log.
void LineRfpActiveFrame(LineRfpLink& link, const Frame& frame) {
  switch (frame.type) {
    case RFP_KEEP_ALIVE_cfm:
    case RFP_UPLANE_RELEASE_cfm: return;
    case RFP_LINK_READY: return OnLinkReady(link);
    case RFP_UPLANE_CONNECT_cfm: return OnUplaneConnectCfm(link, frame);
    case RFP_MAC_DATA: return RfpHandleMacDataMsg(link, frame);
    case RFP_LINK_INFO: return OnLinkInfo(link, frame);
    case RFP_LLME_DATA: return RfpHandleLlmeDataMsg(link, frame);
    case RFP_UPDATE_STATUS: return OnUpdateStatus(link, frame);
    case RFP_CONTROL: return OnControl(link, frame);
    default:
      return LogMessage(kLogCritical, "Unknown message type 0x%02x receive from RFP%u.", frame.type,
                        link.index);
  }
}

}  // namespace wired
