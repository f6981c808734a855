// The cable between a media-resource card's slot on the backplane and the card's own CPU, which is a
// machine of its own: the card's serial line and its 32 time slots. Each end is a datagram socket in the
// folder that all machines share.
#pragma once

#include <functional>

#include "host/board/models/frame_queue.h"
#include "lib/qsf/io.h"
#include "lib/wire/bytes.h"

namespace board {

class CardCable {
 public:
  enum class End : uint8_t { kBackplane, kCpu };

  CardCable(unsigned slot, End end);
  CardCable(const CardCable&) = delete;

  // The serial line shares the other end's queue with the frames. Bytes that find it full wait here and go
  // first with the next frame, as a UART holds them until the line is free; those sent while the other end
  // is off are lost.
  void SendSerial(ByteView bytes);

  // Channels 0 to 31, once a frame period. The two ends tick on clocks of their own, so the frames that
  // arrive wait in a short queue, from which each tick takes one, in order. When none is waiting, or a frame
  // was lost on the way, that tick hears silence. A tick that comes late, because its board is catching up,
  // finds the queue longer by the frames sent meanwhile, and keeps them, as many as the line holds
  // (line_end.h); those sent to an end that stands still for longer are lost.
  void SendVoice(const VoiceStream& channels);
  VoiceStream TakeVoice();

  std::function<void(ByteView bytes)> on_serial;

 private:
  enum class Kind : uint8_t { kSerial, kVoice };

  enum class Sent : uint8_t { kDone, kNoRoom, kOff };

  Sent Send(Kind kind, ByteView bytes);
  void FlushSerial();
  void ReceiveAll();

  unsigned slot_;
  End end_;
  Fd socket_;
  IoHandler on_readable_;
  FrameQueue<VoiceStream> voice_{5};  // enough for the jitter of two machines' ticks
  Bytes serial_;                      // waiting for room at the other end
};

}  // namespace board
