// How a program on a PC talks to the simulated board: one connection for each open node, attribute access or
// listener, and on it one answer for each request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/platform/fd.h"

namespace board_link {

inline constexpr char kFolder[] = "/var/board";
inline constexpr char kSocket[] = "/var/board/socket";

// An attribute that no running board serves is the file of its path below this folder.
inline constexpr char kAttributeFolder[] = "/var/board/attributes";

inline constexpr size_t kMaxData = 128 * 1024;

enum class Kind : uint32_t {
  kOpen,         // value: flags, data: path; the answer brings the descriptor to poll
  kRead,         // value: size
  kWrite,        // data
  kIoctlValue,   // request, value
  kIoctlRecord,  // request, data; the answer has the record as the driver left it
  kClose,
  kSignal,           // a signal interrupts the call under way; it has no answer of its own
  kFindAttribute,    // data: path
  kReadAttribute,    // data: path
  kWriteAttribute,   // value: length of the path, data: path and bytes
  kListenForCards,   // kCardEvent messages follow the answer
  kCardEvent,        // value: minor, data: action, driver and node, a line each
  kOperateHardware,  // data: a command line; the answer has its output
  kAnswer,           // value: the result or a negative errno
};

struct Message {
  Kind kind = Kind::kAnswer;
  uint32_t request = 0;
  int64_t value = 0;
  std::string data;
};

// Closed when no board runs.
Fd Connect(const std::string& socket_path = kSocket);

// `flags` are those of sendmsg and recvmsg. A descriptor may travel with a message.
bool Send(int socket, const Message& message, int flags = 0, int descriptor = -1);
std::optional<Message> Receive(int socket, int flags = 0, Fd* descriptor = nullptr);

// Sends the request and waits for its answer, which is -EIO when the board has gone.
Message Call(int socket, const Message& request, Fd* descriptor = nullptr);

// The same on a connection of its own; -ENOENT when no board runs.
Message CallOnce(const Message& request, const std::string& socket_path = kSocket);

// Turns an answer into the result of a system call: -1 and errno for a failure.
int64_t ResultOf(const Message& answer);

}  // namespace board_link
