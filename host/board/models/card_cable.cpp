#include "host/board/models/card_cable.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/board/models/line_end.h"
#include "host/launcher/layout.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace board {
namespace {

constexpr size_t kMaxDatagram = 8 * 1024;

// What a stalled far end can leave waiting of the serial line: as much as the UART driver's FIFO holds.
constexpr size_t kMostWaitingSerial = 2048;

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

// A frame that the other end has no room for, or that is sent while it is off, is lost, as on a wire.
CardCable::Sent CardCable::Send(Kind kind, ByteView bytes) {
  wire::Writer datagram;
  datagram.u8(static_cast<uint8_t>(kind)).bytes(bytes);
  const int error = SendToOtherEnd(socket_.get(), EndAddress{slot_, Other(end_)}, datagram.view());
  return error == 0 ? Sent::kDone : error == EAGAIN ? Sent::kNoRoom : Sent::kOff;
}

void CardCable::SendSerial(ByteView bytes) {
  serial_.insert(serial_.end(), bytes.begin(), bytes.end());
  if (serial_.size() > kMostWaitingSerial) serial_.erase(serial_.begin(), serial_.end() - kMostWaitingSerial);
  FlushSerial();
}

void CardCable::FlushSerial() {
  size_t sent = 0;
  while (sent < serial_.size()) {
    const size_t size = std::min(serial_.size() - sent, kMaxDatagram / 2);
    const Sent outcome = Send(Kind::kSerial, ByteView{serial_}.subspan(sent, size));
    if (outcome == Sent::kNoRoom) break;
    sent = outcome == Sent::kDone ? sent + size : serial_.size();
  }
  serial_.erase(serial_.begin(), serial_.begin() + static_cast<ptrdiff_t>(sent));
}

void CardCable::SendVoice(const VoiceStream& channels) {
  FlushSerial();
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
    VoiceStream channels;
    for (uint8_t channel = in.u8(); in.ok(); channel = in.u8()) {
      VoiceFrame frame;
      wire::CopyBytes(in.bytes(frame.size()), frame);
      if (in.ok()) channels.Set(channel, frame);
    }
    voice_.Push(std::move(channels));
  }
}

// The frames that have come are read first: while this end catches up, its handler has not run yet.
VoiceStream CardCable::TakeVoice() {
  ReceiveAll();
  return voice_.Take().value_or(VoiceStream{});
}

}  // namespace board
