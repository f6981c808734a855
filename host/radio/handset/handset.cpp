/*
 * Keeps a simulated handset's link and registration, and hands the rest to its features. Outgoing
 * messages pass through SendMessage, which connects if need be and logs them for the connection's
 * lifetime; incoming units are reassembled and go to the procedure logic or to the features in
 * turn. One procedure at a time, a subscription or a location registration, waits for its answer
 * and is sent again after a failed send or a lost link.
 */
#include "host/radio/handset/handset.h"

#include <algorithm>
#include <utility>

#include "lib/wire/reader.h"

namespace radio {
namespace {

constexpr std::chrono::milliseconds kRetryTime = 1s;

}  // namespace

// Add puts each feature in front, so the order of asking is firmware, messaging, phone. The
// firmware update must see a set-up before the phone, which takes any call message. Add also needs
// features_ to be constructed already, so that member is declared ahead of these pointers.
Handset::Handset(HandsetOptions options)
    : options_(std::move(options)),
      phone_(&Add<Phone>()),
      messaging_(&Add<Messaging>()),
      firmware_(&Add<FirmwareUpdate>()) {}

void Handset::MoveTo(BaseStation* base) {
  if (base == this->base()) return;
  Portable::MoveTo(base);
  LoseLink();
  if (base) Locate();
}

void Handset::Subscribe(std::string_view access_code) {
  access_code_ = access_code;
  StartProcedure(air::kSubscribe);
}

void Handset::SwitchOn() {
  if (!std::exchange(on_, true)) Locate();
}

// The server ends the connection once it has the message.
void Handset::SwitchOff() {
  if (ppid() != kNoPpid) SendMessage(air::kDetach);
  on_ = registered_ = false;
  // Cleared before LoseLink, which would otherwise set the retry timer for it.
  procedure_.reset();
  LoseLink();
}

// --- The link

bool Handset::OpenConnection() {
  if (connected()) return true;
  // Half a message from the last connection must not run into this one, and the count in a link
  // release refers to this connection's messages alone.
  incoming_ = {};
  sent_.clear();
  return Connect(wire::BytesOf(
      air::Identity{ppid() == kNoPpid ? air::kDefaultPmid : PpidToPmid(ppid()), options_.ipei}));
}

bool Handset::SendMessage(uint8_t code, ByteView payload) {
  // A detach passes even when off, because OnLinkRelease may have to repeat it after SwitchOff has
  // cleared on_.
  if ((!on_ && code != air::kDetach) || !OpenConnection()) return false;
  sent_.push_back({code, wire::ToBytes(payload)});
  for (const Bytes& unit : air::Segment(code, payload)) Send(unit);
  return true;
}

void Handset::OnPage(ByteView data) {
  const auto* page = wire::View<air::Page>(data);
  if (on_ && page && ppid() != kNoPpid && page->pmid == PpidToPmid(ppid())) OpenConnection();
}

void Handset::OnLongBroadcast(ByteView data) {
  const auto broadcast = air::ReadBroadcast(data);
  if (!on_ || !broadcast) return;
  for (const auto& feature : features_) feature->OnBroadcast(*broadcast);
}

void Handset::OnData(ByteView unit) {
  if (incoming_.Add(unit) != air::Reassembler::Result::kMessage) return;
  const Bytes payload = wire::ToBytes(incoming_.payload());  // an answer may open another connection
  OnMessage(incoming_.code(), payload);
}

void Handset::OnMessage(uint8_t code, ByteView payload) {
  // Handled before the check of on_, so that a detach that crossed the release is still sent
  // again.
  if (code == air::kLinkRelease) return OnLinkRelease(payload);
  if (!on_) return;
  if (code == air::kAccept) return OnProcedureAnswer(wire::Reader{payload}.be16());
  if (code == air::kReject) return OnProcedureAnswer(kNoPpid);
  for (const auto& feature : features_) {
    if (feature->OnMessage(code, payload)) return;
  }
}

void Handset::OnLinkRelease(ByteView payload) {
  std::vector<Message> crossed = std::exchange(sent_, {});
  // The payload counts the messages that the server took. With three sent and a count of 2, only
  // the third goes out again, on a new connection.
  crossed.erase(crossed.begin(),
                crossed.begin() + std::min<size_t>(wire::Reader{payload}.be32(), crossed.size()));
  Disconnect();
  const auto send_again = [this](const Message& message) {
    return SendMessage(message.code, message.payload);
  };
  // When all were sent again the features are not told, and their dialogues go on. Nothing to
  // send, or one failure, counts as a lost link.
  if (crossed.empty() || !std::all_of(crossed.begin(), crossed.end(), send_again)) LoseLink();
}

void Handset::OnDisconnected() { LoseLink(); }

void Handset::LoseLink() {
  for (const auto& feature : features_) feature->OnLinkLost();
  if (procedure_) retry_timer_ = NewTimeout([this] { SendProcedure(); }, kRetryTime);
}

void Handset::Hear(ByteView codes) {
  for (const auto& feature : features_) {
    if (feature->Hear(codes)) return;
  }
}

void Handset::Speak(MutableBytes codes) {
  for (const auto& feature : features_) {
    if (feature->Speak(codes)) return;
  }
}

// --- Subscription and location registration

void Handset::Locate() {
  // An unanswered subscription goes first; its acceptance leads to the location registration.
  if (procedure_ == air::kSubscribe) return SendProcedure();
  if (ppid() != kNoPpid) StartProcedure(air::kLocate);
}

void Handset::StartProcedure(uint8_t code) {
  registered_ = refused_ = false;
  if (!on_) return;
  procedure_ = code;
  SendProcedure();
}

void Handset::SendProcedure() {
  DeleteTimer(retry_timer_);
  // Out of range the procedure stays pending without a timer; MoveTo takes it up again through
  // Locate.
  if (!procedure_ || !base()) return;
  air::Registration registration{.sw_part_no = options_.sw_part_no, .capabilities = options_.capabilities};
  if (procedure_ == air::kSubscribe) registration.access_code = access_code_;
  registration.sw_pcs = options_.sw_pcs;
  registration.hw_pcs = options_.hw_pcs;
  registration.model_no = options_.model_no;
  registration.product_name = options_.product_name;
  if (!SendMessage(*procedure_, wire::BytesOf(registration)))
    retry_timer_ = NewTimeout([this] { SendProcedure(); }, kRetryTime);
}

void Handset::OnProcedureAnswer(Ppid ppid) {
  // Taking the procedure out makes a second or late answer harmless.
  const auto procedure = std::exchange(procedure_, std::nullopt);
  if (!procedure) return;
  refused_ = ppid == kNoPpid;
  if (refused_) return;
  // Stored before Locate, which does nothing without a PPID.
  options_.ppid = ppid;
  registered_ = procedure == air::kLocate;
  if (!registered_) Locate();
}

}  // namespace radio
