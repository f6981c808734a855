// The client end of the QIF link, which every interface process carries: one connection to the server of its
// shelf, opened again every 10 s for as long as it is down. A program has one such link.
#pragma once

#include "lib/qsf/qsf.h"
#include "proto/link/qif.h"
#include "proto/signal/ids.h"
#include "qif/common/command_line.h"

inline constexpr uint8_t kReconnectTimer = 2;
inline constexpr auto kReconnectInterval = 10s;

// What ended the link, or was tried while it was down.
enum class QifLoss {
  kReceiveFailed,
  kSendFailed,
  kHelloFailed,
  kShutdownUnknown,
  kShutdownDisabled,
  kShutdownReboot,
};

// Who the program is, and what it adds to the link. Every callback is optional.
struct QifProgram {
  const char* name;
  ProcessId process;
  QifInterface interface;

  // Its stand-in in the server. With one, the link asks for the shelf's position as soon as it is accepted.
  ProcessId forwarder = kUnset;

  // The process of one card names that card as the origin of what it sends; the others name theirs as the
  // destination.
  bool serves_card = false;

  Reach reach = Reach::kLocal;

  // Sees every signal from the server first, and returns whether it has dealt with it. Only then may it have
  // moved from it. The link itself serves the shelf position and QSF_PRIMITIVE, and logs the rest.
  std::function<bool(Signal&)> on_signal;

  // After every report of the position, which GetMyShelfNo and QifLastInLink give by then.
  std::function<void()> on_shelf_known;

  // A shutdown frame of any reason, before the link is closed for the known ones.
  std::function<void(uint32_t reason)> on_shutdown_frame;

  // After the link has been closed for that cause.
  std::function<void(QifLoss)> on_loss;

  // After every attempt to connect, whatever came of it.
  std::function<void()> on_connect_attempt;
};

// Registers the program's process with `handler` and readies the link, without connecting.
void QifRegisterProcess(QifProgram program, const QifOptions& options, SignalHandler handler);

// The rest of a main(): names the program, registers its process and runs the loop. Gives the exit status.
int QifMain(QifProgram program, const QifOptions& options, SignalHandler handler);

// For INITIALIZE_EVENT: the shelf is unknown, and the first attempt is made now or after `delay`.
void QifClientStart(std::chrono::milliseconds delay = 0ms);

// The default branch of the program's handler: serves the reconnect timer, and logs any other timer or event.
void QifClientHandleOther(const Signal& signal);

// Never fails to the caller: every failure ends in the reconnect timer. It blocks while it connects.
void QifClientConnect();

enum class Reconnect { kNo, kYes };

// Closes the link. A reconnect timer that is already running runs on, or steady traffic would put the next
// attempt off for ever.
void QifClientShutdown(Reconnect reconnect = Reconnect::kYes);

// Nothing is queued while the link is down: the signal is lost. Gives whether the link took it.
bool QifClientSend(Signal&& signal, ProcessId to, Event event, SubEvent sub_event);

template <SignalLayout T>
bool QifClientSend(SignalOf<T>&& signal, ProcessId to) {
  return QifClientSend(std::move(signal), to, T::kEvent, T::kSubEvent);
}

// Sends a signal to the process, event and subevent that its header names already.
void QifClientForward(Signal&& signal);

// Serves a QSF_PRIMITIVE request from the server and sends the answer, if it has one.
void QifClientServeRequest(const Signal& request);

const std::string& QifServerAddress();
uint8_t QifCardNo();
void QifSetCardNo(uint8_t card);
bool QifLastInLink();
