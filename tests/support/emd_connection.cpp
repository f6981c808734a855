/*
 * Exchanges EMD messages over TCP and gathers the incoming bytes in received_, which Take searches
 * from the front. Await repeats Take while the event loop runs, and Ask is a Send followed by an
 * Await.
 */
#include "tests/support/emd_connection.h"

#include "lib/qsf/text.h"
#include "tests/support/process_test.h"

namespace test {

void EmdConnection::Send(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  EXPECT_TRUE(peer_.Send(wire::AsText(PackEmd(event, sub_event, payload))));
}

std::optional<Bytes> EmdConnection::Take(EmdEvent event, EmdSubEvent sub_event) {
  // Bytes are appended without waiting, so a message that comes in pieces is completed by later
  // calls.
  received_ += peer_.ReceiveSome(kNoWait);
  for (size_t at = 0; const auto message = ParseEmd(wire::AsBytes(received_).subspan(at));) {
    const size_t size = sizeof(EMDHeader) + message->payload.size();
    if (message->event == event && message->sub_event == sub_event) {
      Bytes payload = wire::ToBytes(message->payload);
      // Only the matching message is cut out; those before it stay for a later Take.
      received_.erase(at, size);
      return payload;
    }
    at += size;
  }
  return std::nullopt;
}

Bytes EmdConnection::Await(EmdEvent event, EmdSubEvent sub_event) {
  std::optional<Bytes> payload;
  // The condition itself takes the message, so payload is already filled when it turns true.
  EXPECT_TRUE(RunUntil([&] { return (payload = Take(event, sub_event)).has_value(); }))
      << Format("No EMD message %02X/%02X came", event, sub_event);
  return payload.value_or(Bytes{});
}

Bytes EmdConnection::Ask(EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  Send(event, sub_event, payload);
  return Await(event, sub_event + 1);
}

}  // namespace test
