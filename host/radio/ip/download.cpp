/*
 * Fetches one file with an HTTP/1.0 GET on a TCP stream. The URL gives the server's address and
 * the path; what arrives piles up in one string, and the body is cut out of it when the stream
 * ends.
 */
#include "host/radio/ip/download.h"

#include "lib/qsf/text.h"
#include "lib/qsockaddr/socket.h"

namespace radio {
namespace {

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:8080" gives "::1"
// and 8080.
std::optional<SockAddr> ParseAuthority(std::string_view authority) {
  const size_t colon = authority.rfind(':');
  const auto address = q_sockaddr_from_str(Trim(authority.substr(0, colon), "[]"));
  const auto port = ParseNumber<uint16_t>(authority.substr(colon + 1));
  return address && port ? std::optional{address->WithPort(*port)} : std::nullopt;
}

// Looks for the status in the first line only. An answer without the empty line that ends the
// header gives nothing.
std::optional<std::string> BodyOf(std::string_view answer) {
  constexpr std::string_view kEndOfHeader = "\r\n\r\n";
  const size_t end = answer.find(kEndOfHeader);
  if (end == answer.npos || !Contains(answer.substr(0, answer.find('\r')), " 200")) return std::nullopt;
  return std::string{answer.substr(end + kEndOfHeader.size())};
}

}  // namespace

Stream StartDownload(std::string_view url, std::function<void(std::optional<std::string>)> on_end) {
  constexpr std::string_view kScheme = "http://";
  const size_t path = url.find('/', kScheme.size());
  if (!url.starts_with(kScheme) || path == url.npos) return {};
  const std::string authority{url.substr(kScheme.size(), path - kScheme.size())};
  const std::optional<SockAddr> server = ParseAuthority(authority);
  if (!server) return {};

  // Shared by both callbacks, which run after this function has returned.
  const auto answer = std::make_shared<std::string>();
  Stream stream{ConnectTcp(*server),
                {.name = "download",
                 .on_data =
                     [answer](ByteView received) {
                       *answer += wire::AsText(received);
                       return received.size();
                     },
                 .on_end =
                     [answer, on_end = std::move(on_end)](StreamEnd end) {
                       // The server's close marks the end of the body, so an end for another cause
                       // yields nothing.
                       on_end(end.cause == StreamEnd::kClosedByPeer ? BodyOf(*answer) : std::nullopt);
                     },
                 .on_connected = [] {}}};
  stream.Send(
      wire::AsBytes("GET " + std::string{url.substr(path)} + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n"));
  return stream;
}

}  // namespace radio
