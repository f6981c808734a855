/*
 * Carries framed messages over a serial device. Read appends what has arrived to received_, and
 * TakeFrame cuts whole frames from its front for the handler until only a part, or nothing, is
 * left. The inter-byte timer limits how long a part may wait. Close undoes Open, and Open calls it
 * first, so a transport can be reopened.
 */
#include "proto/link/mrc.h"

#include <cerrno>

#include "lib/wire/writer.h"

namespace mrc {

Bytes MakeFrame(uint32_t type, ByteView body) {
  return wire::Writer{}.be32(type).be16(body.size()).bytes(body).ToBytes();
}

void LogUnknownType(uint32_t type) { LogMessage(kLogError, "ParserMsgFromHard - Unknown type: %u", type); }

Transport::Transport(const char* name, std::chrono::milliseconds inter_byte_time, FrameHandler on_frame)
    : name_(name), inter_byte_time_(inter_byte_time), on_frame_(std::move(on_frame)) {}

void Transport::Open(platform::Device device) {
  Close();
  device_ = std::move(device);
  if (!device_) return;
  readable_ = RegisterIOHandler(
      device_.descriptor(), EPOLLIN, [this](uint32_t) { Read(); }, name_);
  inter_byte_timer_ = NewTimeout([this] {
    LogMessage(kLogDebug, "VXR5400MsgFromHardTimeout");
    received_.clear();
  });
}

void Transport::Close() {
  RemoveIOHandler(readable_);
  DeleteTimer(inter_byte_timer_);
  device_.Close();
  received_.clear();
}

void Transport::SendMsgToHard(uint32_t type, ByteView body) {
  if (!device_) return LogMessage(kLogError, "%s - Invalid Fd %i", __func__, device_.descriptor());
  // 0x1000 + 7 is checked as 7, so both forms of a message share the limit.
  if ((type & ~kProtobufType) > kLastType)
    return LogMessage(kLogError, "%s - Invalid Type %u", __func__, type);
  if (body.size() > kMaxBody)
    return LogMessage(kLogError, "%s - Invalid Msg Body Len(max = %zu) %zu", __func__, kMaxBody, body.size());
  const Bytes frame = MakeFrame(type, body);
  const ssize_t written = device_.Write(frame);
  if (written != static_cast<ssize_t>(frame.size()))
    LogMessage(kLogError, "Send on UART failed Type:%u rc:%zd len:%zu", type, written, frame.size());
}

void Transport::Read() {
  Octets<sizeof(MrcMsgHeader) + kMaxBody> block;
  const ssize_t size = device_.Read(block);
  if (size < 0 && errno != EAGAIN && errno != EINTR) {
    LogMessage(kLogError, "%s: the device is gone: %m", name_);  // and would be ready for ever
    return Close();
  }
  if (size <= 0) return;
  received_.insert(received_.end(), block.begin(), block.begin() + size);
  while (TakeFrame()) {
  }
  // Each read that leaves part of a frame starts the wait anew.
  received_.empty() ? SuspendTimer(inter_byte_timer_) : StartTimer(inter_byte_timer_, inter_byte_time_);
}

bool Transport::TakeFrame() {
  const auto* header = wire::View<MrcMsgHeader>(received_);
  if (!header) return false;
  // Checked before the wait for the body: a wrong length of, say, 60000 would hold back the frames
  // behind it.
  if (header->length > kMaxBody) {
    LogMessage(kLogCritical, "%s: Message is too large (%u bytes)", name_, header->length.value());
    received_.clear();
    return false;
  }
  const auto length = static_cast<ptrdiff_t>(sizeof(MrcMsgHeader) + header->length);
  if (std::ssize(received_) < length) return false;
  // Type and body are copied and the frame is erased before the handler runs, since a Close from
  // there clears received_; the next call then finds no header and ends the loop.
  const uint32_t type = header->type;
  const Bytes body(received_.begin() + sizeof(MrcMsgHeader), received_.begin() + length);
  received_.erase(received_.begin(), received_.begin() + length);
  on_frame_(type, body);
  return true;
}

}  // namespace mrc
