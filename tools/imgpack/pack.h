// Packs a firmware file into an image: the header, then the file unchanged.
#pragma once

#include <optional>
#include <string>

#include "tools/imgpack/image_header.h"

namespace imgpack {

struct PcsRange {
  Octets<4> min_pcs{};
  Octets<4> max_pcs{0xFF, 0xFF, 0xFF, 0xFF};
};

// At most four characters, each '_' as '-'.
Octets<4> MinimumPcs(std::string_view text);
// From a time stamp such as 2016-03-01T00:00:00, of which only the date counts; nothing when it is not one.
std::optional<Octets<4>> MaximumPcs(const std::string& time_stamp);

// 0, or 1 after a message on standard error naming the file or call that failed.
int Pack(const PcsRange& range, const std::string& input_path, const std::string& output_path);

}  // namespace imgpack
