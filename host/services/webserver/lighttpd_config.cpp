#include "host/services/webserver/lighttpd_config.h"

#include "host/services/webserver/web_login.h"
#include "lib/qsf/text.h"

namespace webserver {

std::string LighttpdConfig(uint16_t port, const std::string& lan_address, const char* login_file) {
  // No access log: a query can carry a password (adding a SIP user does).
  std::string config =
      Format(R"(server.modules = ("mod_access", "mod_alias", "mod_auth", "mod_authn_file", "mod_cgi")
server.bind = "127.0.0.1"
server.port = %u
server.document-root = "/data1"
server.upload-dirs = ("/var/tmp")
# In KiB: the largest upload is a firmware image; a larger body is refused before it fills the memory.
server.max-request-size = 32768
# A file of a type that no rule names gets no Last-Modified or ETag, so it could never be answered with
# "304 Not Modified"; the catch-all rule gives every file one.
mimetype.assign = (".wav" => "audio/wav", ".xml" => "text/xml", ".html" => "text/html",
                   ".js" => "application/javascript", ".css" => "text/css", "" => "application/octet-stream")

# The core dumps in /data1 are nobody's download.
$HTTP["url"] =~ "^/cores/" {
  url.access-deny = ("")
}

$SERVER["socket"] == "127.0.0.1:%u" {
  auth.backend = "htpasswd"
  auth.backend.htpasswd.userfile = "%s"
  auth.require = ("" => ("method" => "basic", "realm" => "IP-DECT server", "require" => "user=%s"))
  alias.url = ("/cgi-bin/" => "%s", "/download/" => "/var/www/boa/html/download/")
  $HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ("" => "")
  }
}
)",
             port, port, login_file, kLoginUser, kCgiFolder);
  // The media resources fetch the music on hold, handsets and IP base stations their firmware, by these
  // names; only these files of the uploads are shown.
  if (!lan_address.empty()) {
    config += Format(R"(
$SERVER["socket"] == "%s:%u" {
  alias.url = ("/upload/moh/moh.wav" => "/data/lib/qgap/moh/moh.wav",
               "/upload/handset.bin" => "/tmp/boa/upload/handset.bin",
               "/upload/firmware_rfp.bin" => "/var/www/boa/html/upload/firmware_rfp.bin")
}
)",
                     lan_address.c_str(), port);
  }
  return config;
}

}  // namespace webserver
