// For every wired RFP, how often each layer-2 sample value was reported by its line card, for link diagnosis.
#include <array>
#include <utility>

#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/rfp.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr size_t kSampleValues = 200;  // a larger sample is not counted
constexpr size_t kMaxPairs = 48;       // what fits an answer of 240 octets
constexpr uint8_t kHighestShelf = 8;

using RfpL2Histogram = std::array<uint32_t, kSampleValues>;

struct L2Counts {
  std::array<RfpL2Histogram, kWiredRfpCount> histograms{};
  // A table that nothing was counted into is not cleared, so that a start leaves its pages untouched.
  bool is_counted = false;
};

L2Counts& Counts() {
  static L2Counts counts;
  return counts;
}

std::array<RfpL2Histogram, kWiredRfpCount>& Histograms() { return Counts().histograms; }

}  // namespace

void ClearL2Histograms() {
  if (std::exchange(Counts().is_counted, false)) Histograms().fill({});
}

void OnL2Samples(const Signal& signal) {
  const auto* ind = signal.As<BifL2StatisticsInd>();
  if (!ind || ind->shelf < 1 || ind->shelf > kHighestShelf) return;
  const RfpNo first = (ind->shelf - 1) * kRfpPortsPerShelf;
  for (RfpNo port = 0; port < kRfpPortsPerShelf; ++port) {
    const uint8_t sample = ind->samples[port];
    if (sample < kSampleValues) ++Histograms()[first + port][sample];
  }
  Counts().is_counted = true;
}

void HandleRfpL2StatisticsReq(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  wire::Writer out;
  out.le16(rfp);
  if (rfp < kWiredRfpCount) {
    size_t pairs = 0;
    const RfpL2Histogram& histogram = Histograms()[rfp];
    for (size_t value = 0; value < kSampleValues && pairs < kMaxPairs; ++value) {
      if (histogram[value] == 0) continue;
      out.u8(static_cast<uint8_t>(value)).le32(histogram[value]);
      ++pairs;
    }
  }
  SendEmdAnswer(request, EMD_FROM_RFP_MANAGEMENT, out.view());
}

}  // namespace wired

void ClearRfpL2Statistics() { wired::ClearL2Histograms(); }
