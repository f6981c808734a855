// Takes the card's new firmware from the server, block by block, and has it burnt if it came whole.
#include <fcntl.h>

#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/wire/reader.h"
#include "mediares/card/agent.h"
#include "mediares/server/requests.h"

namespace mediares {
namespace {

using namespace mr_link;

constexpr char kImagePath[] = "/tmp/vxr5400mr-flash.bin";
constexpr char kBurnScript[] = "/usr/sbin/vxr5400mr_bin_burn_reboot.sh";

struct Update {
  bool legacy = false;  // the server speaks the raw form on this connection
  Fd image;             // while blocks are coming and all is well
  bool complete = false;
} update;

void SendCardUpdateInd(CardUpdateStatus status) {
  if (update.legacy) return SendQgapRawMsg(MakeFrame(kCardUpdateInd, wire::BytesOf(RawCardUpdate{status})));
  MediaResource__CardUpdateInd ind = MEDIA_RESOURCE__CARD_UPDATE_IND__INIT;
  ind.status = status;
  SendQgapMsgPB(kCardUpdateInd, ind.base);
}

void Start(uint32_t status) {
  LogMessage(kLogInfo, "Start updating firmware (status=%u)....", status);
  if (status != kUpdateStart) return;
  update.complete = false;
  update.image = Fd{open(kImagePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kPublicFile)};
  if (!update.image) {
    LogMessage(kLogInfo, "can not create file");
    return SendCardUpdateInd(kUpdateFailed);
  }
  SetLedOperation(kLedUpdating);
  SendCardUpdateInd(kUpdateBlock);
}

void TakeBlock(ByteView data) {
  if (update.image && !WriteAll(update.image.get(), data)) {
    LogMessage(kLogError, "Cannot write %s: %m", kImagePath);
    update.image.reset();
  }
  SendCardUpdateInd(update.image ? kUpdateBlock : kUpdateFailed);
}

void Burn() {
  if (!std::exchange(update.complete, false))
    return LogMessage(kLogError, "The image did not come whole and is not burnt");
  LogMessage(kLogInfo, "DON'T REMOVE CARD - SW IS BEING UPDATED...wait for restart");
  SpawnCmd(kBurnScript);
}

void Continue(uint32_t status, ByteView data) {
  switch (status) {
    case kUpdateBlock: return TakeBlock(data);
    case kUpdateImageEnd:
      update.complete = update.image && close(update.image.release()) == 0;
      return LogMessage(kLogInfo, "Received SW from VXR5400 server....");
    case kUpdateBurn: return Burn();
    default: return;
  }
}

}  // namespace

void HandleCardUpdateFirmwareReq(const Frame& frame) {
  if (frame.type == kCardUpdateFirmwareReq) update.legacy = true;
  if (update.legacy) {
    if (const auto* request = wire::View<RawCardUpdate>(frame.body)) Start(request->status);
  } else if (const auto request = Receive(media_resource__card_update_firmware_req__unpack, frame.body,
                                          "MEDIA_RESOURCE_CARD_UPDATE_FIRMWARE_REQ")) {
    Start(request->status);
  }
}

void HandleCardUpdateRes(const Frame& frame) {
  if (update.legacy) {
    wire::Reader in{frame.body};
    const auto head = in.record<RawCardUpdateRes>();
    const ByteView data = in.bytes(head.length);
    if (!in.ok()) update.image.reset();  // a block is missing from it now
    Continue(in.ok() ? head.status.value() : kUpdateBlock, data);
  } else if (const auto res = Receive(media_resource__card_update_res__unpack, frame.body,
                                      "MEDIA_RESOURCE_CARD_UPDATE_DATA_RES")) {
    Continue(res->status, pb::BytesOf(res->data));
  }
}

void AbandonCardUpdate() { update = {}; }

}  // namespace mediares
