/*
 * Makes HTTP requests through curl's multi socket interface, driven by the program's own event
 * loop. qhttp_request builds a transfer, hands it to curl and returns; curl then says through the
 * socket and timer callbacks what to watch and when to wake it. These events go back to curl and
 * then to qhttp_check, which answers finished transfers and removes them. Requests that curl would
 * not take are answered from a timer instead. qhttp_new must have set the `curl` table before
 * anything else here calls curl, and a client freed inside a callback lives on until that pass is
 * over.
 */
#include "lib/qhttp/qhttp.h"

#include <curl/curl.h>
#include <strings.h>

#include <list>
#include <map>
#include <vector>

#include "lib/qsf/io.h"
#include "lib/qsf/log.h"
#include "lib/qsf/shared_library.h"
#include "lib/qsf/timer.h"

// The format must be a string literal, as it is joined to the prefix; __VA_OPT__ drops the comma
// when no arguments follow.
#define QHTTP_TRACE(format, ...) \
  LogMessage(kLogTrace, "qhttp:%s:%d: " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

using std::chrono::milliseconds;

constexpr long kRequestTimeoutSeconds = 30;
constexpr size_t kFirstCapacity = 64;
// Basic, Digest and NTLM: curl takes whichever the server offers.
constexpr unsigned long kAuthMethods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;

// curl and the libraries that it pulls in are loaded for the first client, as only a few systems ever make
// one, and each would cost every start of the program its loading and relocation.
struct Curl {
  // LoadCurl fills these by position, so both orders must agree. The compiler would not notice a
  // swap of multi_add_handle and multi_remove_handle, which have the same type.
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_setopt) multi_setopt;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_socket_action) multi_socket_action;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// Null when the library or one of its functions is missing, which is logged.
const Curl* LoadCurl() {
  static const SharedLibrary library{QHTTP_CURL_LIBRARY};
  static const Curl functions{
      library.Find<decltype(curl_global_init)>("curl_global_init"),
      library.Find<decltype(curl_easy_init)>("curl_easy_init"),
      library.Find<decltype(curl_easy_cleanup)>("curl_easy_cleanup"),
      library.Find<decltype(curl_easy_setopt)>("curl_easy_setopt"),
      library.Find<decltype(curl_easy_getinfo)>("curl_easy_getinfo"),
      library.Find<decltype(curl_multi_init)>("curl_multi_init"),
      library.Find<decltype(curl_multi_cleanup)>("curl_multi_cleanup"),
      library.Find<decltype(curl_multi_setopt)>("curl_multi_setopt"),
      library.Find<decltype(curl_multi_add_handle)>("curl_multi_add_handle"),
      library.Find<decltype(curl_multi_remove_handle)>("curl_multi_remove_handle"),
      library.Find<decltype(curl_multi_socket_action)>("curl_multi_socket_action"),
      library.Find<decltype(curl_multi_info_read)>("curl_multi_info_read"),
      library.Find<decltype(curl_slist_append)>("curl_slist_append"),
      library.Find<decltype(curl_slist_free_all)>("curl_slist_free_all"),
  };
  // Asked only after the look-ups above, so that it covers them. All three statics are set once,
  // so a failed load is not tried again.
  static const bool is_whole = library.HasAll();
  return is_whole ? &functions : nullptr;
}

// Set by the first client; every call of curl comes after it.
const Curl* curl = nullptr;

// Works through the `curl` table, so a list may exist only while that is set.
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

// Shared by all clients; null means that no traffic is traced.
qhttp_trace_hook trace_hook = nullptr;

}  // namespace

// curl holds pointers to this record and to its body, headers and error text, so it must neither
// move nor go before its easy handle. A std::list keeps its address fixed.
struct qhttp_transfer {
  CURL* easy = nullptr;
  // Without a value the request is a GET; an empty string still makes a POST.
  std::optional<std::string> body;
  std::string buffer;  // what has come so far; it grows by doubling from 64 bytes
  qhttp_callback callback;
  char error_text[CURL_ERROR_SIZE] = {};
  std::string content_type_header;
  // curl does not copy the list, so it stays here until the easy handle has been cleaned up.
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  bool refused = false;  // curl would not take it; it is answered from the loop
};

struct qhttp_client {
  CURLM* multi = nullptr;
  // Carries the one timeout that curl asks for; `refusals` is apart from it, because curl resets
  // or suspends this one as it likes.
  Timer timer;
  Timer refusals;
  std::optional<std::string> user;
  std::optional<std::string> password;
  // While this is set, qhttp_free only sets `free_pending`, and the code that called the callback
  // frees the client afterwards.
  bool in_callback = false;
  bool free_pending = false;
  std::list<qhttp_transfer> transfers;
  std::map<curl_socket_t, IoHandler> sockets;  // those that curl has asked to be watched
};

namespace {

// Tells curl that its timeout has run out, then collects what finished. qhttp_check may free the
// client, so it must come last, here and in qhttp_io_handler.
void qhttp_timeout(qhttp_client& client) {
  int running = 0;
  curl->multi_socket_action(client.multi, CURL_SOCKET_TIMEOUT, 0, &running);
  qhttp_check(client);
}

// Returning fewer than `n` bytes would make curl abort the transfer. The capacity counts one byte
// for the NUL: a first piece of 100 bytes needs 101, so 64 doubles to 128.
size_t qhttp_write_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<qhttp_transfer*>(user);
  const size_t n = size * count;
  std::string& buffer = transfer.buffer;
  size_t capacity = std::max(buffer.capacity(), kFirstCapacity);
  while (capacity < buffer.size() + 1 + n) capacity *= 2;
  buffer.reserve(capacity);
  buffer.append(data, n);  // std::string keeps the terminating NUL
  return n;
}

// A missing or unreadable address gives a default SockAddr that still carries the port.
SockAddr AddressOf(const char* ip, long port) {
  SockAddr address = q_sockaddr_from_str(ip ? ip : "").value_or(SockAddr{});
  q_sockaddr_set_port(address, static_cast<uint16_t>(port));
  return address;
}

void qhttp_dump_data(CURL* easy, int direction, const char* data, size_t length) {
  if (!trace_hook) return;
  char* local_ip = nullptr;
  char* remote_ip = nullptr;
  long local_port = 0;
  long remote_port = 0;
  curl->easy_getinfo(easy, CURLINFO_LOCAL_IP, &local_ip);
  curl->easy_getinfo(easy, CURLINFO_LOCAL_PORT, &local_port);
  curl->easy_getinfo(easy, CURLINFO_PRIMARY_IP, &remote_ip);
  curl->easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &remote_port);
  QHTTP_TRACE("local_ip=%s local_port=%ld remote_ip=%s remote_port=%ld", local_ip ? local_ip : "", local_port,
              remote_ip ? remote_ip : "", remote_port);
  trace_hook(AddressOf(local_ip, local_port), AddressOf(remote_ip, remote_port), direction,
             {reinterpret_cast<const uint8_t*>(data), length});
}

// The size is checked first, as strncasecmp would otherwise read past the end of a view that has
// no NUL.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A Basic answer is the user name and password in Base64, so the trace gets the line without it.
std::string WithoutBasicCredentials(std::string_view headers) {
  std::string shown;
  while (!headers.empty()) {
    // Takes the line with its newline, or all that is left when there is none: find then gives
    // npos, and the smaller size() - 1 wins.
    const size_t end = std::min(headers.find('\n'), headers.size() - 1) + 1;
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(end);
    bool hidden = false;
    for (const std::string_view name : {"Authorization: Basic ", "Proxy-Authorization: Basic "}) {
      if (!StartsWithNoCase(line, name)) continue;
      shown.append(line.substr(0, name.size())).append("*");
      // The line's own ending is put back, so "Authorization: Basic abc\r\n" is shown as
      // "Authorization: Basic *\r\n".
      shown.append(line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "");
      hidden = true;
    }
    if (!hidden) shown.append(line);
  }
  return shown;
}

// A SOAP body may carry a password as the text of a Password element (of any namespace); the trace shows the
// element, and a star for its text.
std::string WithoutPasswordElements(std::string_view body) {
  constexpr std::string_view kName = "Password>";
  std::string shown;
  size_t from = 0;
  for (size_t found; (found = body.find(kName, from)) != std::string_view::npos;) {
    const size_t tag = body.rfind('<', found);
    // What stands between "<" and the name: "wsse:" for "<wsse:Password>", "/wsse:" for its
    // closing tag, and nothing for a plain "<Password>".
    const std::string_view qualified =
        tag == std::string_view::npos ? "" : body.substr(tag + 1, found - tag - 1);
    // Only a bare name or one behind a namespace prefix opens an element. The last test rejects a
    // "<" that belongs to an earlier tag, as in "<a>x:Password>", where the part between is
    // "a>x:".
    const bool opening = tag != std::string_view::npos && !qualified.starts_with('/') &&
                         (qualified.empty() || qualified.ends_with(':')) &&
                         qualified.find_first_of(" <>/\"") == std::string_view::npos;
    const size_t text = found + kName.size();
    if (!opening) {
      shown.append(body.substr(from, text - from));
      from = text;
      continue;
    }
    const std::string closing = "</" + std::string{qualified} + std::string{kName};
    const size_t end = body.find(closing, text);
    shown.append(body.substr(from, text - from)).append("*");
    if (end == std::string_view::npos) return shown;  // cut off here: the rest may be the password
    // Goes on at the closing tag, which the next round finds, takes for no opening and copies. So
    // "<wsse:Password>abc</wsse:Password>" gives "<wsse:Password>*</wsse:Password>".
    from = end;
  }
  return shown.append(body.substr(from));
}

int qhttp_debug_callback(CURL* easy, curl_infotype type, char* data, size_t size, void*) {
  switch (type) {
    case CURLINFO_HEADER_IN:
    case CURLINFO_DATA_IN: qhttp_dump_data(easy, 0, data, size); break;
    case CURLINFO_HEADER_OUT: {
      // Tested here as well as in qhttp_dump_data, to spare the masked copy when nobody listens.
      if (!trace_hook) break;
      const std::string shown = WithoutBasicCredentials({data, size});
      qhttp_dump_data(easy, 1, shown.data(), shown.size());
      break;
    }
    case CURLINFO_DATA_OUT: {
      if (!trace_hook) break;
      const std::string shown = WithoutPasswordElements({data, size});
      qhttp_dump_data(easy, 1, shown.data(), shown.size());
      break;
    }
    default: break;  // curl's own texts and the TLS records
  }
  return 0;
}

void qhttp_io_handler(qhttp_client& client, curl_socket_t socket, uint32_t events) {
  // Other events, such as a hang-up alone, leave 0, on which curl checks the socket itself.
  int bits = 0;
  if (events & EPOLLIN) bits |= CURL_CSELECT_IN;
  if (events & EPOLLOUT) bits |= CURL_CSELECT_OUT;
  if (events & EPOLLERR) bits |= CURL_CSELECT_ERR;
  int running = 0;
  curl->multi_socket_action(client.multi, socket, bits, &running);
  qhttp_check(client);
}

uint32_t EpollMask(int what) {
  switch (what) {
    case CURL_POLL_IN: return EPOLLIN;
    case CURL_POLL_OUT: return EPOLLOUT;
    case CURL_POLL_INOUT: return EPOLLIN | EPOLLOUT;
    default: return 0;
  }
}

int qhttp_socket_callback(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto& client = *static_cast<qhttp_client*>(user);
  if (what == CURL_POLL_REMOVE) {
    client.sockets.erase(socket);
    return 0;
  }
  // curl calls again for a socket it already has when it wants other events, so the handler is
  // then changed rather than registered twice.
  const auto known = client.sockets.find(socket);
  if (known != client.sockets.end()) {
    ModifyIOHandler(known->second, EpollMask(what));
    return 0;
  }
  auto handler = RegisterIOHandler(
      socket, EpollMask(what),
      [&client, socket](uint32_t events) { qhttp_io_handler(client, socket, events); }, "qHTTP");
  if (handler) client.sockets.emplace(socket, std::move(handler));
  return 0;
}

// curl refuses to be driven from inside this callback, so "at once" is the next pass of the loop. A
// timer started with 0 would take its last interval instead.
int qhttp_timer_callback(CURLM*, long timeout_ms, void* user) {
  auto& client = *static_cast<qhttp_client*>(user);
  // curl passes -1 to have its timer stopped.
  if (timeout_ms < 0) {
    SuspendTimer(client.timer);
  } else {
    StartTimer(client.timer, milliseconds{std::max(timeout_ms, 1L)});
  }
  return 0;
}

// The text is either a literal or the transfer's own error_text, so it must be used before the
// transfer is removed.
struct Outcome {
  int status;
  const char* text;
};

// curl's result comes first, and the HTTP code counts only when the exchange itself worked. A 404
// is CURLE_OK for curl and becomes status 404; a code not listed, such as 503, becomes
// kQhttpUnknownError.
Outcome OutcomeOf(CURLcode result, const qhttp_transfer& transfer) {
  switch (result) {
    case CURLE_OK: break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return {kQhttpConnectionError, "Connection error"};
    case CURLE_OPERATION_TIMEDOUT: return {kQhttpTimeout, "Network timeout"};
    default: return {kQhttpUnknownError, transfer.error_text};
  }
  long code = 0;
  curl->easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
  QHTTP_TRACE("response_code=%ld", code);
  switch (code) {
    case 200: return {kQhttpOk, ""};
    case 400: return {400, "Bad request"};
    case 401: return {401, "Unauthorized"};
    case 403: return {403, "Forbidden"};
    case 404: return {404, "Not found"};
    case 500: return {500, "Server error"};
    default: return {kQhttpUnknownError, "Unknown error"};
  }
}

// The order matters: the handle leaves the multi handle, then is cleaned up, and only then go the
// strings and the list it points to. The entry is found by its address, and `transfer` is dangling
// afterwards.
void RemoveTransfer(qhttp_client& client, qhttp_transfer& transfer) {
  curl->multi_remove_handle(client.multi, transfer.easy);
  curl->easy_cleanup(transfer.easy);
  client.transfers.remove_if([&](const qhttp_transfer& entry) { return &entry == &transfer; });
}

// Each callback may free the client, or start requests that are refused in their turn.
void AnswerRefused(qhttp_client& client) {
  for (auto entry = client.transfers.begin(); entry != client.transfers.end() && !client.free_pending;) {
    // The iterator moves on before the entry is removed. Requests appended by a callback do not
    // invalidate it, as this is a list.
    qhttp_transfer& transfer = *entry++;
    if (!transfer.refused) continue;
    // curl may have written no message, for example when easy_init failed or the URL was rejected
    // before the error buffer was set.
    const std::string text = transfer.error_text[0] ? transfer.error_text : "Request not started";
    client.in_callback = true;
    if (transfer.callback) transfer.callback(client, kQhttpUnknownError, "", text);
    client.in_callback = false;
    RemoveTransfer(client, transfer);
  }
}

// Drops unfinished transfers without calling their callbacks. The sockets are cleared after curl's
// cleanup, since curl may still call the socket callback while it closes connections.
void FreeNow(qhttp_client* client) {
  while (!client->transfers.empty()) RemoveTransfer(*client, client->transfers.front());
  curl->multi_cleanup(client->multi);
  client->sockets.clear();
  delete client;
}

// Gives curl's multi code.
int SetUp(qhttp_client& client, qhttp_transfer& transfer, const std::string& url,
          std::string_view content_type, std::span<const std::string> headers) {
  CURL* const easy = transfer.easy;
  // Both must be set, but either may be an empty string.
  if (client.user && client.password) {
    curl->easy_setopt(easy, CURLOPT_USERNAME, client.user->c_str());
    curl->easy_setopt(easy, CURLOPT_PASSWORD, client.password->c_str());
    curl->easy_setopt(easy, CURLOPT_HTTPAUTH, kAuthMethods);
  }
  // This is how qhttp_check gets from a finished easy handle back to its transfer.
  curl->easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  if (curl->easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) return CURLM_BAD_FUNCTION_ARGUMENT;
  curl->easy_setopt(easy, CURLOPT_WRITEFUNCTION, qhttp_write_callback);
  curl->easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl->easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
  // The addresses come from the peers' own documents: nothing but the web, and no redirect elsewhere.
  curl->easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl->easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // The limit covers the whole request. Options are variadic arguments, so numbers must be passed
  // as long, here and below.
  curl->easy_setopt(easy, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
  // curl calls the debug function, and so feeds the trace hook, only when verbose is on.
  curl->easy_setopt(easy, CURLOPT_VERBOSE, 1L);
  curl->easy_setopt(easy, CURLOPT_DEBUGFUNCTION, qhttp_debug_callback);
  curl_slist* list = nullptr;
  if (transfer.body) {
    curl->easy_setopt(easy, CURLOPT_POST, 1L);
    // With an explicit size, a body may contain NUL bytes. curl does not copy the body, which is
    // why the transfer keeps it.
    curl->easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(transfer.body->size()));
    curl->easy_setopt(easy, CURLOPT_POSTFIELDS, transfer.body->c_str());
    transfer.content_type_header = "Content-Type: " + std::string{content_type};
    list = curl->slist_append(list, transfer.content_type_header.c_str());
  }
  for (const std::string& line : headers) {
    // A failed append returns null and leaves the list as it was, so that header is skipped and
    // the earlier ones are kept.
    if (curl_slist* longer = curl->slist_append(list, line.c_str())) list = longer;
  }
  transfer.headers.reset(list);
  if (list) curl->easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  return curl->multi_add_handle(client.multi, easy);
}

}  // namespace

QhttpClient qhttp_new() {
  curl = LoadCurl();
  if (!curl) return nullptr;
  // Once, for the first client: it sets up TLS and SSH for curl, which most systems never ask for.
  static const CURLcode initialised = curl->global_init(CURL_GLOBAL_DEFAULT);
  // The result is kept in a static, so after a failure later calls return null too.
  if (initialised != CURLE_OK) return nullptr;
  auto* client = new qhttp_client;
  client->multi = curl->multi_init();
  if (!client->multi) {
    delete client;
    return nullptr;
  }
  curl->multi_setopt(client->multi, CURLMOPT_SOCKETFUNCTION, qhttp_socket_callback);
  curl->multi_setopt(client->multi, CURLMOPT_SOCKETDATA, client);
  curl->multi_setopt(client->multi, CURLMOPT_TIMERFUNCTION, qhttp_timer_callback);
  curl->multi_setopt(client->multi, CURLMOPT_TIMERDATA, client);
  client->timer = NewTimeout([client] { qhttp_timeout(*client); });
  client->refusals = NewTimeout([client] {
    AnswerRefused(*client);
    // AnswerRefused stops as soon as a callback frees the client; the freeing itself waits until
    // here, when its loop no longer uses the list.
    if (client->free_pending) FreeNow(client);
  });
  return QhttpClient{client};
}

// SetUp reads these for each request, so a change affects only requests made later.
void qhttp_set_credentials(qhttp_client& client, std::string_view user, std::string_view password) {
  client.user = std::string{user};
  client.password = std::string{password};
}

// A nonzero result from the set-up does not replace the callback, which still comes later with
// kQhttpUnknownError. No callback runs before this returns, even if curl finishes at once, because
// only qhttp_check and AnswerRefused call them.
int qhttp_request(qhttp_client& client, const std::string& url, std::optional<std::string> body,
                  std::string_view content_type, std::span<const std::string> headers,
                  qhttp_callback callback) {
  QHTTP_TRACE("url=%s", url.c_str());
  // Placed in the list first, as SetUp gives curl its final address.
  qhttp_transfer& transfer = client.transfers.emplace_back();
  transfer.body = std::move(body);
  transfer.callback = std::move(callback);
  transfer.easy = curl->easy_init();
  int result = CURLM_OUT_OF_MEMORY;
  if (transfer.easy) {
    transfer.buffer.reserve(kFirstCapacity);
    result = SetUp(client, transfer, url, content_type, headers);
  }
  if (result != CURLM_OK) {
    transfer.refused = true;
    // One pass answers all transfers marked by then, so several refusals can share this timer.
    StartTimer(client.refusals, milliseconds{1});
    return result;
  }
  // curl_multi_perform would run the transfer without telling the socket callback, so the first step is
  // the socket interface's own.
  int running = 0;
  return curl->multi_socket_action(client.multi, CURL_SOCKET_TIMEOUT, 0, &running);
}

void qhttp_check(qhttp_client& client) {
  int left = 0;
  while (CURLMsg* message = curl->multi_info_read(client.multi, &left)) {
    if (message->msg != CURLMSG_DONE) {
      LogMessage(kLogError, "Unhandled CURL multi message type: %d", message->msg);
      continue;
    }
    // Copied now, because the message does not survive the removal of its handle.
    const CURLcode result = message->data.result;
    qhttp_transfer* transfer = nullptr;
    curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    if (!transfer) continue;
    const Outcome outcome = OutcomeOf(result, *transfer);
    // After a failure the callback gets an empty body, not the part that had arrived. Otherwise
    // the view points into the transfer, so the callback runs before the removal.
    const std::string_view body = result == CURLE_OK ? std::string_view{transfer->buffer} : "";
    client.in_callback = true;
    if (transfer->callback) transfer->callback(client, outcome.status, body, outcome.text);
    client.in_callback = false;
    RemoveTransfer(client, *transfer);
  }
  // Frees a client that a callback gave up in the loop; callers must not touch it after this
  // returns.
  if (client.free_pending) FreeNow(&client);
}

void qhttp_free(qhttp_client* client) {
  if (!client) return;
  if (client->in_callback) {
    client->free_pending = true;
    return;
  }
  FreeNow(client);
}

void qhttp_set_trace_hook(qhttp_trace_hook hook) { trace_hook = hook; }
