// The "telnet link": a TCP connection to the EMD service on loopback, framed as EMD messages (event,
// subevent, little-endian length, payload).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "proto/emd/emd.h"
#include "webmgr/webmgr.h"

namespace webmgr {
namespace {

using namespace std::chrono_literals;

constexpr auto kPartialReceiveLimit = 4000ms;

void StartPartialTimer() {
  EmdReceiver& rx = State().rx;
  rx.partial_timer = NewTimer(WEB_MANAGEMENT_PROCESS_ID, kPartialReceiveTimer);
  StartTimer(rx.partial_timer, kPartialReceiveLimit);
}

// What the socket holds now goes, so that the next read begins at a message boundary again.
void Drain() {
  uint8_t scratch[kEmdHeaderSize + kEmdMaxPayload];
  while (recv(State().telnet.get(), scratch, sizeof(scratch), MSG_DONTWAIT) > 0) {
  }
}

void LoseLink() {
  CloseTelnetLink();
  StartReconnectTimer();
}

// Answers whose payload can hold a password or a whole user database: the dump shows none of their bytes.
bool CarriesCredentials(uint8_t event, uint8_t sub_event) {
  switch (event) {
    case 0x22: return sub_event == 0x2F || sub_event == 0x3F || sub_event == 0x38;  // users, backup blocks
    case 0x24:  // phone book, serial port, TAP, Lync and XML-RPC settings
      return sub_event == 0x57 || sub_event == 0xB1 || sub_event == 0xB3 || sub_event == 0xCB ||
             sub_event == 0x5A;
    case 0x34:                                                 // e-mail and SMTP data
    case 0x37: return true;                                    // SIP keys
    case 0x38: return sub_event == 0x61 || sub_event == 0x55;  // a device's user, any key
    default: return false;
  }
}

void DumpMessage(ByteView message) {
  PrintTimeStamp();
  std::printf(" HDR :");
  for (size_t i = 0; i < kEmdHeaderSize; ++i) std::printf("0x%02X ", message[i]);
  if (CarriesCredentials(message[0], message[1])) {
    std::printf("\n        0000: ********\n");
    return;
  }
  for (size_t i = kEmdHeaderSize; i < message.size(); ++i) {
    const size_t offset = i - kEmdHeaderSize;
    if (offset % 16 == 0) std::printf("\n        %04zu:", offset);
    std::printf(" 0x%02X", message[i]);
  }
  std::printf("\n");
}

void Deliver() {
  Daemon& daemon = State();
  const ByteView message{daemon.rx.buffer.data(), daemon.rx.received};
  if (daemon.debug & kDebugEmd) DumpMessage(message);
  DispatchEmdAnswer(
      {.event = message[0], .sub_event = message[1], .payload = message.subspan(kEmdHeaderSize)});
  ResetEmdReceiver();
}

// Returns false when the message is not complete yet or the link went.
bool ReadHeader() {
  Daemon& daemon = State();
  EmdReceiver& rx = daemon.rx;
  if (rx.received == 0) StartPartialTimer();
  const ssize_t got = recv(daemon.telnet.get(), rx.buffer.data() + rx.received, rx.expected, MSG_DONTWAIT);
  if (got < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    const std::string error = std::strerror(errno);
    LoseLink();
    LogMessage(kLogCritical, "%s - Read on socket failed: %s", "ReceiveEmdMsg", error.c_str());
    return false;
  }
  if (got == 0) {
    LoseLink();
    LogMessage(kLogCritical, "%s -  Lost connection", "ReceiveEmdMsg");
    return false;
  }
  rx.received += static_cast<size_t>(got);
  rx.expected -= static_cast<size_t>(got);
  if (rx.expected > 0) return false;
  DeleteTimer(rx.partial_timer);
  const size_t length = rx.buffer[2] | (rx.buffer[3] << 8);
  if (length > kEmdMaxPayload) {
    Drain();
    ResetEmdReceiver();
    LogMessage(kLogCritical, "%s - Message too large (%u bytes)", "ReceiveEmdMsg",
               static_cast<unsigned>(length));
    return false;
  }
  if (length == 0) return true;
  rx.in_payload = true;
  rx.expected = length;
  StartPartialTimer();
  return false;
}

bool ReadPayload() {
  Daemon& daemon = State();
  EmdReceiver& rx = daemon.rx;
  const ssize_t got = recv(daemon.telnet.get(), rx.buffer.data() + rx.received, rx.expected, MSG_DONTWAIT);
  if (got < 0) return false;
  if (got == 0) {
    LogMessage(kLogCritical, "%s - Lost connection", "ReceiveEmdMsg");
    LoseLink();
    return false;
  }
  rx.received += static_cast<size_t>(got);
  rx.expected -= static_cast<size_t>(got);
  if (rx.expected > 0) return false;
  DeleteTimer(rx.partial_timer);
  return true;
}

}  // namespace

bool TelnetConnect() {
  Daemon& daemon = State();
  const int32_t port = ConfigGetInt(kEmdPortKey, kDefaultEmdPort);
  Fd socket{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket || connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const std::string error = std::strerror(errno);
    daemon.telnet.reset();
    StartReconnectTimer();
    LogMessage(kLogDebug, "%s - telnet connect erro (%s)", "telnetConnect", error.c_str());
    return false;
  }
  fcntl(socket.get(), F_SETFL, fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
  daemon.telnet = std::move(socket);
  daemon.telnet_watch = RegisterIOHandler(
      daemon.telnet.get(), EPOLLIN, [](uint32_t) { ReceiveEmdMsg(); }, "Web telnet IO");
  return true;
}

void ResetEmdReceiver() {
  EmdReceiver& rx = State().rx;
  rx.in_payload = false;
  rx.received = 0;
  rx.expected = kEmdHeaderSize;
  DeleteTimer(rx.partial_timer);
}

void CloseTelnetLink() {
  Daemon& daemon = State();
  RemoveIOHandler(daemon.telnet_watch);
  daemon.telnet.reset();
  ResetEmdReceiver();
}

void ReceiveEmdMsg() {
  Daemon& daemon = State();
  if (!daemon.telnet) return;
  bool complete = false;
  if (!daemon.rx.in_payload) {
    complete = ReadHeader();
    if (!complete && daemon.rx.in_payload && daemon.telnet) complete = ReadPayload();
  } else {
    complete = ReadPayload();
  }
  if (complete) Deliver();
}

void TelnetCEMDTimeoutHandler() {
  Daemon& daemon = State();
  DeleteTimer(daemon.rx.partial_timer);
  if (daemon.telnet) Drain();
  ResetEmdReceiver();
  LogMessage(kLogCritical, "%s - ", "TelnetCEMDTimeoutHandler");
}

ssize_t SendEmdMsg(ByteView message) {
  Daemon& daemon = State();
  if (!daemon.telnet) {
    LogMessage(kLogError, "Invalid telnetSock!");
    errno = ENOTCONN;
    return -1;
  }
  return send(daemon.telnet.get(), message.data(), message.size(), MSG_NOSIGNAL);
}

ssize_t SendEmd(uint8_t event, uint8_t sub_event, ByteView payload) {
  // The peer's buffer holds no more.
  if (payload.size() > kEmdMaxPayload) {
    errno = EMSGSIZE;
    return -1;
  }
  std::vector<uint8_t> message(kEmdHeaderSize + payload.size());
  message[0] = event;
  message[1] = sub_event;
  message[2] = static_cast<uint8_t>(payload.size() & 0xFF);
  message[3] = static_cast<uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), message.begin() + kEmdHeaderSize);
  return SendEmdMsg(message);
}

}  // namespace webmgr
