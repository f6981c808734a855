#include "host/board/models/card_cable.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>

#include "host/launcher/layout.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace board {
namespace {

constexpr size_t kMaxDatagram = 8 * 1024;

// Enough for the jitter of two machines' ticks. An end that falls further behind loses the oldest frames,
// so that the delay stays short.
constexpr size_t kMostWaitingFrames = 5;

struct EndAddress : sockaddr_un {
  EndAddress(unsigned slot, CardCable::End end) : sockaddr_un{.sun_family = AF_UNIX} {
    const char* side = end == CardCable::End::kCpu ? "cpu" : "backplane";
    Format("%s/media-card-%u-%s", launcher::kSharedFolder, slot, side).copy(sun_path, sizeof sun_path - 1);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(this); }
};

CardCable::End Other(CardCable::End end) {
  return end == CardCable::End::kCpu ? CardCable::End::kBackplane : CardCable::End::kCpu;
}

}  // namespace

CardCable::CardCable(unsigned slot, End end)
    : slot_(slot), end_(end), socket_(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  const EndAddress own{slot, end};
  unlink(own.sun_path);
  if (bind(socket_.get(), own.get(), sizeof own) != 0) perror(own.sun_path);
  on_readable_ = RegisterIOHandler(
      socket_.get(), EPOLLIN, [this](uint32_t) { ReceiveAll(); }, "card cable");
}

// What the other end has no room for, or what is sent while it is off, is lost, as on a wire.
void CardCable::Send(Kind kind, ByteView bytes) {
  wire::Writer datagram;
  datagram.u8(static_cast<uint8_t>(kind)).bytes(bytes);
  const EndAddress other{slot_, Other(end_)};
  sendto(socket_.get(), datagram.view().data(), datagram.size(), 0, other.get(), sizeof other);
}

void CardCable::SendSerial(ByteView bytes) {
  for (size_t sent = 0; sent < bytes.size(); sent += kMaxDatagram / 2)
    Send(Kind::kSerial, bytes.subspan(sent, std::min(bytes.size() - sent, kMaxDatagram / 2)));
}

void CardCable::SendVoice(const VoiceStream& channels) {
  wire::Writer out;
  for (const auto& [channel, frame] : channels.sounding()) {
    if (channel < kTimeSlotsOfACard) out.u8(channel).bytes(frame);
  }
  Send(Kind::kVoice, out.view());
}

void CardCable::ReceiveAll() {
  uint8_t datagram[kMaxDatagram];
  for (ssize_t size = 0; (size = recv(socket_.get(), datagram, sizeof datagram, 0)) >= 0;) {
    wire::Reader in{{datagram, static_cast<size_t>(size)}};
    const auto kind = Kind{in.u8()};
    if (!in.ok()) continue;
    if (kind == Kind::kSerial) {
      if (on_serial) on_serial(in.rest());
      continue;
    }
    VoiceStream& channels = voice_.emplace_back();
    for (uint8_t channel = in.u8(); in.ok(); channel = in.u8()) {
      VoiceFrame frame;
      wire::CopyBytes(in.bytes(frame.size()), frame);
      if (in.ok()) channels.Set(channel, frame);
    }
    if (voice_.size() > kMostWaitingFrames) voice_.pop_front();
  }
}

VoiceStream CardCable::TakeVoice() {
  if (voice_.empty()) return {};
  VoiceStream channels = std::move(voice_.front());
  voice_.pop_front();
  return channels;
}

}  // namespace board
