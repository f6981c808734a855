// lighttpd's configuration for the board.
#pragma once

#include <cstdint>
#include <string>

namespace webserver {

inline constexpr char kConfigFile[] = "/var/run/lighttpd-web.conf";
inline constexpr char kCgiFolder[] = "/var/www/boa/cgi-bin/";
// The system's own view of the login file, which changes of the password write through.
inline constexpr char kPasswordFile[] = "/var/www/boa/.htpasswd";

// The web interface on loopback behind the login of `login_file`; with a LAN address, also the files of
// /data1 there for the base stations, which fetch their firmware without a login, the music on hold and the
// handset firmware.
std::string LighttpdConfig(uint16_t port, const std::string& lan_address, const char* login_file);

}  // namespace webserver
