// Fetches one file at a time with an outside HTTP client, at a priority that leaves the calls alone.
#pragma once

#include <functional>
#include <string>

#include "lib/qsf/spawn.h"

class Downloader {
 public:
  enum class Result { kDone, kFailed, kCancelled };
  // `output` is what the client has printed. Unless the result is kDone, the destination has been deleted.
  using Callback = std::function<void(Result result, const std::string& output)>;

  // `output_path` is a scratch file for what the client prints.
  Downloader(const char* client, const char* output_path) : client_(client), output_path_(output_path) {}

  // Only when not busy. If the client cannot be started, the callback comes before this returns.
  void Start(const Arguments& arguments, std::string destination, Callback callback);

  // It stays busy until the client is gone.
  void Cancel();

  bool busy() const { return callback_ != nullptr; }

 private:
  void OnExit(int status);

  const char* client_;
  const char* output_path_;
  std::string destination_;
  Callback callback_;
  bool cancelled_ = false;
  ChildProcess process_;
};
