/*
 * Links handsets and base stations by plain pointers in both directions, which have to change
 * together: base_ with in_range_, and connection_ with connections_. What a handset does reaches
 * the server through Indicate; what the server asks for is looked up by connection number and
 * becomes a callback on the handset. Open and Close keep the slots, the handset's number and the
 * active count in step.
 */
#include "host/radio/air.h"

#include <algorithm>

namespace radio {

void Portable::MoveTo(BaseStation* base) {
  if (base == base_) return;
  // Must come before base_ changes, because the old base station has to report the end and free
  // the slot.
  Disconnect();
  if (base_) std::erase(base_->in_range_, this);
  base_ = base;
  if (base_) base_->in_range_.push_back(this);
}

bool Portable::Connect(ByteView identity) { return base_ && !connected() && base_->Open(*this, identity); }

void Portable::Send(ByteView unit) {
  if (connected()) base_->Indicate(BaseStation::Indication::kData, connection_, unit);
}

void Portable::Disconnect() {
  if (!connected()) return;
  base_->Indicate(BaseStation::Indication::kDisconnect, connection_, {});
  base_->Close(*this);
}

// Handsets may outlive the base station, and their destructor calls MoveTo, which would follow a
// dangling base_. Indicate cannot be used here, as the subclass is already destroyed.
BaseStation::~BaseStation() {
  for (Portable* handset : in_range_) {
    handset->base_ = nullptr;
    handset->connection_ = Portable::kNoConnection;
  }
}

// The channels are taken in turn, so that a late request for an ended connection does not meet a new one.
bool BaseStation::Open(Portable& handset, ByteView identity) {
  // A full station is refused here, which guarantees that the search below finds an empty slot and
  // ends.
  if (!up_ || counters_.active == connections_.size()) return false;
  while (connections_[next_connection_]) next_connection_ = (next_connection_ + 1) % connections_.size();
  connections_[next_connection_] = &handset;
  handset.connection_ = static_cast<int>(next_connection_);
  next_connection_ = (next_connection_ + 1) % connections_.size();

  counters_.max_active = std::max(counters_.max_active, ++counters_.active);
  // Counts the times that the last free channel was taken, not the requests refused.
  if (counters_.active == connections_.size()) ++counters_.times_busy;
  Indicate(Indication::kConnect, handset.connection_, identity);
  return true;
}

void BaseStation::Close(Portable& handset) {
  connections_[handset.connection_] = nullptr;
  handset.connection_ = Portable::kNoConnection;
  --counters_.active;
  ++counters_.released;
}

Portable* BaseStation::HandsetOn(uint8_t connection) const {
  return connection < connections_.size() ? connections_[connection] : nullptr;
}

void BaseStation::SetUp(bool up) {
  // Cleared before the releases, so that a handset which reconnects from OnDisconnected is
  // refused.
  up_ = up;
  if (up) return;
  for (size_t connection = 0; connection < connections_.size(); ++connection) Release(connection);
}

void BaseStation::ClearCounters() {
  // Open connections still count: 2 active with a maximum of 5 become 2 and 2, and the rest 0.
  counters_ = {.active = counters_.active, .max_active = counters_.active};
}

// A handset may leave, or make another leave, when it is told.
void BaseStation::TellAll(void (Portable::*callback)(ByteView), ByteView data) {
  // Walks a copy, since callbacks may change in_range_, and looks each handset up again before
  // touching it, as it may be gone.
  for (Portable* handset : std::vector{in_range_}) {
    if (std::find(in_range_.begin(), in_range_.end(), handset) != in_range_.end()) (handset->*callback)(data);
  }
}

void BaseStation::Page(ByteView data) { TellAll(&Portable::OnPage, data); }

void BaseStation::LongBroadcast(ByteView data) { TellAll(&Portable::OnLongBroadcast, data); }

void BaseStation::ConnectResponse(uint8_t connection, ByteView data) {
  if (Portable* handset = HandsetOn(connection)) handset->OnConnectResponse(data);
}

void BaseStation::Transmit(uint8_t connection, ByteView unit) {
  Portable* handset = HandsetOn(connection);
  if (!handset) return;
  // Comes before OnData, in which the handset may hang up; the answer would then follow its
  // kDisconnect.
  Indicate(Indication::kTransmitReady, connection, {});
  handset->OnData(unit);
}

void BaseStation::Release(uint8_t connection) {
  Portable* handset = HandsetOn(connection);
  if (!handset) return;
  // Closed first, so that the handset may connect again from within OnDisconnected.
  Close(*handset);
  handset->OnDisconnected();
}

void BaseStation::PlayVoice(uint8_t connection, ByteView codes) {
  if (Portable* handset = HandsetOn(connection)) handset->Hear(codes);
}

void BaseStation::RecordVoice(uint8_t connection, MutableBytes codes) {
  std::fill(codes.begin(), codes.end(), kSilentCode);
  if (Portable* handset = HandsetOn(connection)) handset->Speak(codes);
}

}  // namespace radio
