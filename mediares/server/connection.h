// The one connection to the server's media-resource manager. The media engine runs while it is active.
#pragma once

#include <chrono>

#include "lib/qsf/log.h"
#include "proto/link/media_resource.h"

namespace mediares {

void SetSerialNumber(uint32_t serial);
uint32_t SerialNumber();
void ConnectToQgap(const std::string& host, uint32_t serial);

// Frees every channel. Ten seconds later the card asks to be admitted again.
void CloseQgapConnection();
// For good: no retry follows.
void EndQgapConnection();

// Logs behind the serial number.
void LogMr(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A failure closes the connection, from the loop.
void SendQgapRawMsg(ByteView frame);
void SendQgapMsgPB(mr_link::Code code, const ProtobufCMessage& message);

// For the media engine's callbacks, on whatever thread and under whatever lock: packs the message at once and
// sends it from the loop, unless the connection that the sender was made on has ended by then.
class LateSender {
 public:
  LateSender();
  void Send(mr_link::Code code, const ProtobufCMessage& message) const;

 private:
  uint32_t connection_;
};

// Of a file on the server's web server.
std::string ServerUrl(std::optional<uint16_t> port, std::string_view path);

std::chrono::seconds TimeSinceActivation();

// The server has accepted the Startup. False when it had done so before.
bool ActivateConnection();
bool IsConnectionActive();
int ServerSocket();
const std::string& ServerHost();

}  // namespace mediares
