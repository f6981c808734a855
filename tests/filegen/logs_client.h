// A client of a system-logs run on a whole shelf: it starts the run through the EMD service and takes the
// files in piece by piece, as the web back end does.
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "lib/qsf/text.h"
#include "tests/support/emd_connection.h"

namespace test {

// The files of the run by their names, as a client acknowledges them piece by piece.
class LogsClient {
 public:
  void Start() { emd_.Send(SystemOptionsEvent, kGetSystemLogs); }

  // True once the generator says that all is sent.
  bool Serve() {
    while (const auto start = emd_.Take(SystemOptionsEvent, kFileStart)) {
      wire::Reader in{*start};
      const uint32_t number = in.le32();
      names_[number] = std::string{in.text()};
      Acknowledge(number);
    }
    while (const auto piece = emd_.Take(SystemOptionsEvent, kFilePiece)) {
      wire::Reader in{*piece};
      const uint32_t number = in.le32();
      in.skip(4);
      if (in.u8() != kLastPiece) files_[names_[number]] += wire::AsText(in.rest());
      Acknowledge(number);
    }
    while (const auto status = emd_.Take(SystemOptionsEvent, kTransferStatus)) {
      if (!status->empty() && status->front() == kAllSent) done_ = true;
    }
    return done_;
  }

  const std::map<std::string, std::string>& files() const { return files_; }

  std::string File(std::string_view ending) const {
    for (const auto& [name, content] : files_) {
      if (name.ends_with(ending)) return ReplaceAll(content, "\r", "");
    }
    ADD_FAILURE() << "no " << ending;
    return "";
  }

 private:
  static constexpr EmdSubEvent kGetSystemLogs = 0xA0;
  static constexpr EmdSubEvent kTransferStatus = 0xA1;
  static constexpr EmdSubEvent kFileStart = 0xA3;
  static constexpr EmdSubEvent kFilePiece = 0xA4;
  static constexpr EmdSubEvent kAcknowledge = 0xA5;
  static constexpr uint8_t kReady = 3;
  static constexpr uint8_t kLastPiece = 2;
  static constexpr uint8_t kAllSent = 1;

  void Acknowledge(uint32_t number) {
    emd_.Send(SystemOptionsEvent, kAcknowledge, wire::Writer{}.le32(number).le32(0).u8(kReady).view());
  }

  EmdConnection emd_;
  std::map<uint32_t, std::string> names_;
  std::map<std::string, std::string> files_;
  bool done_ = false;
};

}  // namespace test
