// imgpack [--min-pcs=PCS] [--max-pcs=TIMESTAMP] INPUT OUTPUT: a firmware file as an image with its header.
#include <getopt.h>

#include <cstdio>

#include "tools/imgpack/pack.h"

int main(int argc, char** argv) {
  static const option kOptions[] = {
      {"min-pcs", required_argument, nullptr, 'l'},
      {"max-pcs", required_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  imgpack::PcsRange range;
  for (int option = 0; (option = getopt_long(argc, argv, "l:h:", kOptions, nullptr)) != -1;) {
    if (option == 'l') {
      range.min_pcs = imgpack::MinimumPcs(optarg);
    } else if (option == 'h') {
      const auto max_pcs = imgpack::MaximumPcs(optarg);
      if (!max_pcs) {
        std::fprintf(stderr, "Invalid timestamp: %s\n", optarg);
        return 1;
      }
      range.max_pcs = *max_pcs;
    } else {
      std::fprintf(stderr, "Unknown option: %c\n", option);
    }
  }
  if (argc - optind != 2) {
    std::fprintf(stderr, "Usage: %s [--min-pcs=PCS] [--max-pcs=PCS] <input> <output>\n", argv[0]);
    return 1;
  }
  return imgpack::Pack(range, argv[optind], argv[optind + 1]);
}
