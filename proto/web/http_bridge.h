// The messages between the HTTP bridge CGI and the bridge server that answers its requests, on a local
// stream socket. Numbers are in the CPU's byte order: both ends run on the same board.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kHttpBridgeServerName[] = "/com/brevant/emea/httpbridge";

enum BridgeMessageType : uint32_t {
  kBridgeRequest = 0,    // to the server: BridgeRequest
  kBridgeHead = 1,       // BridgeHead, then extra header text up to the body's end
  kBridgeBody = 2,       // response bytes
  kBridgeEnd = 3,        // no body
  kBridgeErrorPage = 4,  // BridgeErrorPage, then extra header text
  kBridgeTypeCount = 6,  // a type below this passes the sender's check
};

struct BridgeMessageHeader {
  uint32_t connection_id;  // the CGI's pid
  uint32_t type;
  uint16_t body_length;
  uint8_t reserved[2];
};
static_assert(sizeof(BridgeMessageHeader) == 12);

inline constexpr size_t kBridgeMaxBody = 4084;

struct BridgeRequest {
  char script_name[100];
  char query_string[512];
};
static_assert(sizeof(BridgeRequest) == 612);

inline constexpr uint32_t kBridgeLengthUnknown = 0xFFFFFFFF;

struct BridgeHead {
  uint32_t status;
  char reason[128];
  char content_type[128];
  uint32_t content_length;
};
static_assert(sizeof(BridgeHead) == 264);

struct BridgeErrorPage {
  uint32_t status;
  char reason[128];
  char explanation[128];
};
static_assert(sizeof(BridgeErrorPage) == 260);
