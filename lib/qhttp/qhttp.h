// The asynchronous HTTP and HTTPS client: libcurl's multi interface driven by the event loop, so that no
// request ever blocks it. Each request ends in exactly one call of its callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/qsockaddr/sockaddr.h"

struct qhttp_client;

// What a request ended with, besides the HTTP codes that are passed on (200, 400, 401, 403, 404 and 500).
enum QhttpStatus : int {
  kQhttpUnknownError = 0,  // also any other HTTP code
  kQhttpTimeout = 1,
  kQhttpConnectionError = 2,
  kQhttpOk = 200,
};

// The body is empty after a transport failure. The text is empty for 200; it is borrowed for the call.
// The callback may free the client.
using qhttp_callback =
    std::function<void(qhttp_client& client, int status, std::string_view body, std::string_view text)>;

// Direction 0 is incoming, 1 outgoing.
using qhttp_trace_hook = void (*)(const SockAddr& local, const SockAddr& remote, int direction,
                                  std::span<const uint8_t> data);

void qhttp_free(qhttp_client* client);

struct QhttpDeleter {
  void operator()(qhttp_client* client) const { qhttp_free(client); }
};
using QhttpClient = std::unique_ptr<qhttp_client, QhttpDeleter>;

// Null when curl cannot be loaded, which is logged, or cannot make its multi handle.
QhttpClient qhttp_new();

// With both, the server may ask for Basic, Digest or NTLM authentication.
void qhttp_set_credentials(qhttp_client& client, std::string_view user, std::string_view password);

// A POST of `body` with that content type, or a GET without one. Each header is a whole line such as
// "SOAPAction: x". Returns curl's multi code, 0 when the request is under way. One that curl will not take
// is answered all the same, from the loop, with kQhttpUnknownError.
int qhttp_request(qhttp_client& client, const std::string& url, std::optional<std::string> body,
                  std::string_view content_type, std::span<const std::string> headers,
                  qhttp_callback callback);

// Collects the finished transfers and calls their callbacks; the event loop calls it after every action.
void qhttp_check(qhttp_client& client);

// One hook for the process; none clears it.
void qhttp_set_trace_hook(qhttp_trace_hook hook);
