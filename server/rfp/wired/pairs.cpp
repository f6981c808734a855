// An 8-channel wired RFP takes two neighbouring ports: the first carries channels 0 to 3, the second 4 to 7.
// This table tells which ports are such pairs, so that a channel can be put on the port that carries it.
#include "server/rfp/wired/pairs.h"

#include <array>

#include "server/rfp/wired.h"

namespace wired {
namespace {

constexpr uint8_t kChannelsPerPort = 4;
constexpr uint8_t kIpRfpChannels = 12;

struct RfpPairEntry {
  RfpNo partner = kNoRfp;  // on a first half: its second half
  RfpNo first = kNoRfp;    // on a second half: its first half
  uint32_t dnic_count = 0;
};

std::array<RfpPairEntry, kWiredRfpCount>& Pairs() {
  static std::array<RfpPairEntry, kWiredRfpCount> pairs;
  return pairs;
}

}  // namespace

RfpNo PartnerOf(RfpNo rfp) { return rfp < kWiredRfpCount ? Pairs()[rfp].partner : kNoRfp; }
RfpNo FirstHalfOf(RfpNo rfp) { return rfp < kWiredRfpCount ? Pairs()[rfp].first : kNoRfp; }

void SetPair(RfpNo first_half, RfpNo second_half) {
  if (first_half >= kWiredRfpCount || second_half >= kWiredRfpCount) return;
  Pairs()[first_half].partner = second_half;
  Pairs()[second_half].first = first_half;
}

void DissolvePairOfFirstHalf(RfpNo first_half) {
  if (first_half >= kWiredRfpCount) return;
  Pairs()[first_half].partner = kNoRfp;
  Pairs()[first_half].dnic_count = 0;
}

void DissolvePairOfSecondHalf(RfpNo second_half) {
  if (second_half >= kWiredRfpCount) return;
  const RfpNo first_half = Pairs()[second_half].first;
  Pairs()[second_half].first = kNoRfp;
  if (first_half < kWiredRfpCount) Pairs()[first_half].partner = kNoRfp;
}

void SetDnicCount(RfpNo rfp, uint32_t count) {
  if (rfp < kWiredRfpCount) Pairs()[rfp].dnic_count = count;
}

}  // namespace wired

void ResetRfpPairTable() { wired::Pairs().fill({}); }

bool IsRfpPaired(RfpNo rfp) { return wired::PartnerOf(rfp) < kWiredRfpCount; }

RfpNo GetRfpNoForChannel(RfpNo rfp, uint8_t channel) {
  return channel < wired::kChannelsPerPort ? rfp : wired::PartnerOf(rfp);
}

RfpNo MapRfpChannelToRfpNo(RfpNo rfp, uint8_t channel) {
  return IsRfpPaired(rfp) ? GetRfpNoForChannel(rfp, channel) : rfp;
}

uint8_t MapRfpChannelToLocalChannel(RfpNo rfp, uint8_t channel) {
  return IsRfpPaired(rfp) && channel >= wired::kChannelsPerPort ? channel - wired::kChannelsPerPort : channel;
}

uint8_t GetRfpDnicChannelCount(RfpNo rfp) {
  if (rfp >= kWiredRfpCount) return wired::kIpRfpChannels;
  const uint32_t dnics = wired::Pairs()[rfp].dnic_count;
  return dnics == 0 ? wired::kChannelsPerPort : static_cast<uint8_t>(dnics * wired::kChannelsPerPort);
}
