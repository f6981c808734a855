// The SIP messages of tests/server/sip/torture.txt, which test a parser's limits, and the answers that each
// brings forth from this server.
#pragma once

#include <string>
#include <vector>

namespace test {

struct SipTorture {
  std::string name;
  std::string bytes;
  std::vector<std::string> over_udp;  // the status codes of the answers, in order
  std::vector<std::string> over_tcp;
};

std::vector<SipTorture> ReadSipTortures();

}  // namespace test
