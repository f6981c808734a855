// A media-resource card: telling it who and where its server is, and keeping its firmware that of the server.
#include <fcntl.h>

#include <cstdlib>

#include "lib/qsf/file.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/signal/identities.h"
#include "server/core/trace.h"
#include "server/sipcall/resources/state.h"

namespace mr {
namespace {

using namespace mr_link;

constexpr char kImagePath[] = "/lib/firmware/vxr5400-mrc-flash.bin";
constexpr char kImagePcsPath[] = "/etc/swpcs_mrc";
constexpr char kNoUpdatePath[] = "/data/replace/no_update_mr";

constexpr size_t kPcsLength = 7;
constexpr uint32_t kStartsWithoutAHint = 5;
constexpr uint32_t kProgressLines = 10;

enum UpdateState : uint8_t { kSendingImage, kBurning, kCurrent };

struct MrStartupRecord {
  uint32_t serial;
  uint32_t repeated_starts = 0;  // since it last came up with the right firmware
};

std::map<uint16_t, MrStartupRecord> startup_records;  // by shelf and card

const MrStartupRecord& CreateYourKeyInstance(uint16_t key) {
  const auto serial = static_cast<uint32_t>(uint32_t{key} << 16 | (random() & 0xFFFF));
  const auto [record, created] = startup_records.try_emplace(key, MrStartupRecord{.serial = serial});
  if (created) {
    LogMessage(kLogDebug, "%s - YourKey: 0x%08x Lid: 0x%04x", __func__, record->second.serial, key);
  } else {
    LogMessage(kLogDebug, "%s - Instance already exist", __func__);
    ++record->second.repeated_starts;
  }
  return record->second;
}

// A card that keeps starting reaches the server over the backplane but not over the LAN.
void HintAtTheLan(uint8_t shelf, uint8_t card, uint32_t starts) {
  TracePrint(2, " ", "PV24 card in slot %d on shelf %d is starting up for the %u time.\n", card, shelf,
             starts);
  TracePrint(2, " ", "%s\n",
             starts % 2
                 ? "Please check IP configuration and LAN connection between CPU card in primary shelf and "
                   "PV24 card!"
                 : "Please check LAN! CPU card on primary shelf and PV24 card needs to communicate via LAN!");
}

void SendMrStartupCfm(const SignalHeader& request, MrStartupCfm::Status status,
                      uint32_t serial = UINT32_MAX) {
  auto cfm = NewSignal<MrStartupCfm>();
  cfm->header.DstShelfNo = request.OrgSrcShelfNo;
  cfm->header.DstCardNo = cfm->header.OrgSrcCardNo = request.OrgSrcCardNo;
  cfm->status = status;
  cfm->yourkey = serial;
  const SockAddr local = q_sockaddr_local();
  const std::string text = q_sockaddr_to_str_no_port(local);
  cfm->server_ipv4 = local.is_ipv4() ? text : "";
  cfm->server_ipv6 = local.is_ipv6() ? text : "";
  LogMessage(kLogDebug, "%s - Local: %s Server: %s Server6: %s", __func__, text.c_str(),
             cfm->server_ipv4.str().c_str(), cfm->server_ipv6.str().c_str());
  SendSignal(std::move(cfm), request.OrgSrcProcessId);
}

void Announce(const MediaResourceEntry& entry, const char* text) {
  const std::string line = Format("%s in shelf=%d, card=%d", text, entry.shelf(), entry.card());
  LogMessage(kLogInfo, "%s", line.c_str());
  TracePrint(0, " ", "%s\n", line.c_str());
}

void LogMissing(const char* path) { LogMessage(kLogWarning, "%s: file does not exist", path); }

// Whether the card must be updated.
bool CheckMrFirmwareVersion(const MediaResourceEntry& entry) {
  if (FileExists(kNoUpdatePath)) return false;
  const std::string file = ReadFile(kImagePcsPath).value_or("");
  const std::string_view words = Trim(file);
  const std::string reference{words.substr(0, std::min(words.find_first_of(" \t\r\n"), kPcsLength))};
  if (reference.empty()) {
    LogMissing(kImagePcsPath);
    return false;
  }
  const std::string pcs = entry.info.software_pcs.str();
  const int order = pcs.compare(reference);
  LogMessage(kLogDebug, "SwPcs: %s|%s|%d", pcs.c_str(), reference.c_str(), order);
  if (order == 0) {
    LogMessage(kLogDebug, "correct MRC SW PCS");
    if (const auto record = startup_records.find(entry.shelf_and_card()); record != startup_records.end())
      record->second.repeated_starts = 0;
    return false;
  }
  Announce(entry, order < 0 ? "Newer PV24 firmware - updating firmware in PV24 card"
                            : "older PV24 firmware - updating firmware in PV24 card");
  return true;
}

void StartMrFirmwareUpdate(MediaResourceEntry& entry) {
  entry.image = Fd{open(kImagePath, O_RDONLY | O_CLOEXEC)};
  if (!entry.image) return LogMissing(kImagePath);
  entry.info.image_size = FileSize(kImagePath).value_or(0);
  entry.info.image_blocks_sent = 0;
  entry.info.update_state = kSendingImage;

  const RawCardUpdate raw{.status = kUpdateStart};
  MediaResource__CardUpdateFirmwareReq message = MEDIA_RESOURCE__CARD_UPDATE_FIRMWARE_REQ__INIT;
  PB_SET(message, status, kUpdateStart);
  MrSendRaw(entry, entry.legacy ? MakeFrame(kCardUpdateFirmwareReq, wire::BytesOf(raw))
                                : PackFrame(kCardUpdateFirmwareReq, message.base));
}

void SendCardUpdateRes(MediaResourceEntry& entry, CardUpdateStatus status, ByteView data = {}) {
  if (entry.legacy) {
    const RawCardUpdateRes head{.status = status, .length = static_cast<uint32_t>(data.size())};
    MrSendRaw(entry, MakeFrame(kCardUpdateRes, wire::Writer{}.record(head).bytes(data).view()));
    return;
  }
  pb::Arena arena;
  auto& message = arena.New(media_resource__card_update_res__init);
  message.status = status;
  if (!data.empty()) PB_SET(message, data, arena.Data(data));
  MrSendMessage(entry, kCardUpdateRes, message.base);
}

void CountBlock(MediaResourceEntry& entry) {
  const uint32_t sent = ++entry.info.image_blocks_sent;
  const uint32_t blocks = entry.info.image_size / kUpdateBlockSize;
  if (blocks < kProgressLines || sent % (blocks / kProgressLines) != 0) return;
  TracePrint(0, " ", "shelf=%d, card=%d PV24 update progress %u%%\n", entry.shelf(), entry.card(),
             (sent * 100 + blocks / 2) / blocks);
}

void SendNextBlock(MediaResourceEntry& entry) {
  if (!entry.image) return LogMissing(kImagePath);
  Octets<kUpdateBlockSize> block;
  const ssize_t size = read(entry.image.get(), block.data(), block.size());
  if (size > 0) {
    SendCardUpdateRes(entry, kUpdateBlock, ByteView{block}.first(size));
    return CountBlock(entry);
  }
  if (size < 0) LogMessage(kLogError, "Cannot read %s: %m", kImagePath);
  entry.image.reset();
  if (size < 0) return;  // half an image is not burnt

  SendCardUpdateRes(entry, kUpdateImageEnd);
  Announce(entry, "Finished downloading SW to MRC");
  entry.info.update_state = kBurning;
  Announce(entry, "Sending BURN FLASH command to MRC");
  SendCardUpdateRes(entry, kUpdateBurn);
}

}  // namespace

void HandleMrStartupReq(const Signal& signal) {
  const SignalHeader& request = signal.header();
  const uint8_t shelf = request.OrgSrcShelfNo;
  const uint8_t card = request.OrgSrcCardNo;
  const uint16_t key = shelf << 8 | card;
  LogMessage(kLogDebug, "%s - shelf: %d cardno: %d Lid: 0x%04x", __func__, shelf, card, key);
  TracePrint(2, " ", "%s - shelf: %d cardno: %d \n", __func__, shelf, card);
  if (shelf < 1 || shelf > kMaxShelves) {
    LogMessage(kLogError, "%s - Invalid shefno %d)", __func__, shelf);
    return SendMrStartupCfm(request, MrStartupCfm::kBadShelf);
  }
  if (card > kSlotsPerShelf) {
    LogMessage(kLogError, "%s - Invalid cardno %d", __func__, card);
    return SendMrStartupCfm(request, MrStartupCfm::kBadCard);
  }
  const MrStartupRecord& record = CreateYourKeyInstance(key);
  if (record.repeated_starts > kStartsWithoutAHint) HintAtTheLan(shelf, card, record.repeated_starts);
  SendMrStartupCfm(request, MrStartupCfm::kAccepted, record.serial);
}

void BringCardUpToDate(MediaResourceEntry& entry) {
  if (CheckMrFirmwareVersion(entry)) return StartMrFirmwareUpdate(entry);
  constexpr char kText[] = "PV24 Card has correct firmware PCS - updating clock in PV24 Card";
  MrSendSetTime(entry);
  LogMessage(kLogInfo, kText);
  TracePrint(0, " ", "%s\n", kText);
  entry.info.update_state = kCurrent;
}

void MrHandleCardUpdateInd(MediaResourceEntry& entry, const Frame& frame) {
  uint32_t status = kUpdateStart;
  if (frame.type == kCardUpdateInd) {
    status = wire::Reader{frame.body}.record<RawCardUpdate>().status;
  } else if (const auto message = pb::Unpack(media_resource__card_update_ind__unpack, frame.body)) {
    status = message->status;
  }
  if (status == kUpdateBlock) SendNextBlock(entry);
}

}  // namespace mr
