/*
 * Plays the host for the ICE library, with simulated timers and real sockets. The library
 * registers its socket handlers and timers through kOps, and they are kept in the one global
 * `host`, next to the clock and the log. AdvanceUntil moves the clock from one due timer to the
 * next and serves the sockets after each step, while RunUntil leaves the clock alone and lets real
 * time pass for outside programs. Side wraps an agent whose callbacks store their results in it,
 * and Stun and UdpScript let a test play the other end by hand.
 */
#include "tests/lib/qice/fixture.h"

#include <poll.h>

#include <array>
#include <cstdio>
#include <list>

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace ice_test {
namespace {

// RunUntil fires timers with a delay up to this one and holds back the longer ones.
constexpr milliseconds kPace = 20ms;
// One handler more than this makes polled.at() throw in ServeOne.
constexpr size_t kMaxHandlers = 128;

struct Handler {
  int fd;
  uint32_t events;
  bool real_time;
  ice_io_handler function;
  void* argument;
};

// `due` is empty while the timer is stopped or has fired. `delay` stays, since RunUntil chooses by
// it and not by the due time.
struct HostTimer {
  ice_timer_callback function;
  void* argument;
  milliseconds delay;
  std::optional<milliseconds> due;
};

// The lists hand out the addresses of their entries as handles, and a std::list keeps these valid
// while other entries come and go. A vector would not. The state outlives a single test, and the
// IceTest constructor doesn't reset it.
struct {
  milliseconds now{0};
  std::list<Handler> handlers;
  std::list<HostTimer> timers;
  bool in_real_time_handler = false;
  std::string log;
} host;

// Starting, stopping or deleting a timer goes through here, so doing so from a real-time handler
// fails the test.
HostTimer& TimerOf(void* handle) {
  EXPECT_FALSE(host.in_real_time_handler) << "timers belong to the event loop";
  return *static_cast<HostTimer*>(handle);
}

// Starting a timer that is already running replaces its due time.
void StartTimer(void* handle, milliseconds delay) {
  HostTimer& timer = TimerOf(handle);
  timer.delay = delay;
  timer.due = host.now + delay;
}

constexpr ice_host_ops kOps = {
    .io_add = [](void*, int fd, uint32_t events, bool real_time, ice_io_handler function, void* argument,
                 const char*) -> void* {
      return &host.handlers.emplace_back(Handler{fd, events, real_time, function, argument});
    },
    .io_remove =
        [](void* handle) { host.handlers.remove_if([&](const Handler& entry) { return &entry == handle; }); },
    .timer_new = [](void*, ice_timer_callback function, void* argument, milliseconds delay,
                    const char*) -> void* {
      // StartTimer fills in the delay and the due time, which the new entry lacks.
      StartTimer(&host.timers.emplace_back(HostTimer{function, argument}), delay);
      return &host.timers.back();
    },
    .timer_delete =
        [](void* handle) {
          host.timers.remove_if([&](const HostTimer& entry) { return &entry == &TimerOf(handle); });
        },
    .timer_start = StartTimer,
    .timer_stop = [](void* handle) { TimerOf(handle).due.reset(); },
    .log = [](int, const char* module,
              const char* text) { host.log += std::string{module} + " " + text + "\n"; },
};

// One at a time, since a handler may remove others.
bool ServeOne(milliseconds timeout) {
  // Follows the order of host.handlers, so that the same index finds the result below. The list
  // must not change between the two loops.
  std::array<pollfd, kMaxHandlers> polled;
  size_t count = 0;
  for (const Handler& handler : host.handlers)
    polled.at(count++) = {handler.fd, static_cast<short>(handler.events), 0};
  // A timeout and an error both end the round.
  if (poll(polled.data(), count, static_cast<int>(timeout.count())) <= 0) return false;
  size_t index = 0;
  for (const Handler& handler : host.handlers) {
    const short events = polled[index++].revents;
    if (events == 0) continue;
    host.in_real_time_handler = handler.real_time;
    // The handler may remove its own entry, so `handler` must not be used after this call, nor the
    // loop continued.
    handler.function(handler.fd, events, handler.argument);
    host.in_real_time_handler = false;
    break;
  }
  return true;
}

template <typename Predicate>
bool FireOne(Predicate is_due) {
  // Fires one timer and returns, because the callback may add or delete timers, even its own.
  // Callers repeat until nothing is left to fire.
  for (HostTimer& timer : host.timers) {
    if (!timer.due || !is_due(timer)) continue;
    // Cleared before the call, since a callback that restarts its timer would otherwise lose the
    // new due time.
    timer.due.reset();
    timer.function(timer.argument);
    return true;
  }
  return false;
}

// Timers that fall due together all fire before any packet arrives, so checks cross as on a slow link.
void StepTowards(milliseconds end) {
  // Stops at the earliest due time: with timers at 20ms and 50ms and an end of 100ms, the clock
  // goes to 20ms. Stopped timers don't count.
  for (const HostTimer& timer : host.timers) end = std::min(end, timer.due.value_or(end));
  // Set before the callbacks run, so that a timer restarted by one of them counts from this
  // moment.
  host.now = end;
  while (FireOne([](const HostTimer& timer) { return timer.due <= host.now; })) continue;
  Settle();
}

// `user` is the Side that its constructor passed in. The bytes are stored apart from the packet,
// which is released on return.
void Collect(ice_agent&, void* user, uint32_t component_id, PacketPtr pkt) {
  static_cast<Side*>(user)->media.emplace_back(component_id, wire::ToBytes(packet_data(*pkt)));
}

// The padding up to a multiple of four. The unsigned negation wraps, which leaves the remainder
// right: a length of 13 gives 3, and 8 gives 0. The kMsTurn dialect has no padding.
size_t FillOf(Stun::Dialect dialect, size_t length) { return dialect == Stun::kMsTurn ? 0 : -length % 4; }

}  // namespace

IceTest::IceTest() {
  ice_init(kOps);
  SetLogLevel(3);
}

// The sides are locals of the test body and gone by now, so an entry still in a list was not given
// back by its agent.
IceTest::~IceTest() {
  EXPECT_TRUE(host.handlers.empty());
  EXPECT_TRUE(host.timers.empty());
  if (HasFailure()) std::fputs(host.log.c_str(), stdout);
}

milliseconds Now() { return host.now; }

void Settle() {
  while (ServeOne(0ms)) continue;
}

void Advance(milliseconds distance) {
  // The condition never holds, so the result is always false and is dropped.
  std::ignore = AdvanceUntil([] { return false; }, distance);
}

bool AdvanceUntil(const std::function<bool()>& condition, milliseconds limit) {
  const milliseconds end = host.now + limit;
  // Packets that are already waiting count before the condition is first tested.
  Settle();
  // The condition is tested before the limit, so something that happens exactly at the end still
  // counts.
  while (!condition()) {
    if (host.now == end) return false;
    StepTowards(end);
  }
  return true;
}

bool RunUntil(const std::function<bool()>& condition) {
  return test::WaitUntil([&] {
    // Settles after each fired timer, so its packets are served before the next one. A pacing
    // timer that its callback restarts fires again at once, without the clock moving.
    do {
      Settle();
    } while (FireOne([](const HostTimer& timer) { return timer.delay <= kPace; }));
    return condition();
  });
}

bool Logged(std::string_view text) { return host.log.find(text) != std::string::npos; }

void ClearLog() { host.log.clear(); }

void SetLogLevel(int level) {
  ice_set_log_level(level);
  stun_set_log_level(level);
}

SockAddr At(std::string_view ip, uint16_t port) { return q_sockaddr_from_str(ip).value().WithPort(port); }
SockAddr Here(uint16_t port) { return At(test::kServerAddress, port); }
Bytes Hex(std::string_view text) { return wire::FromHex(text).value(); }
Bytes Text(std::string_view text) { return wire::ToBytes(wire::AsBytes(text)); }

// The agent keeps `this` for Collect, which is why a Side can't be copied. The pool is declared
// before the agent, so it exists first and is destroyed last.
Side::Side(const AgentOptions& options) : agent(ice_agent_new(options.role, options.mode, Collect, this)) {
  ice_agent_set_packet_pool(*agent, pool.get());
  // Both ends belong to the range, which makes a hundred ports.
  ice_agent_set_port_range(*agent, options.first_port, options.first_port + 99);
  ice_agent_set_stun_server(*agent, options.server);
  ice_agent_set_location(*agent, options.location);
  ice_agent_set_bandwidth_management(*agent, options.bandwidth_management);
  ice_agent_add_component(*agent, kIceRtpComponent, 64);
  ice_agent_add_component(*agent, kIceRtcpComponent, 15);
}

void Side::Gather() {
  ice_agent_gather_local_candidates(*agent, [this](IceResult result) { gathered = result; });
}

ice_candidate Side::Candidate(uint32_t component_id, IceCandidateType type, IceTransport transport) const {
  for (const ice_candidate& candidate : info().candidates) {
    if (candidate.component_id == component_id && candidate.type == type &&
        candidate.transport == transport) {
      return candidate;
    }
  }
  // Records a failure and lets the test go on with an empty candidate.
  ADD_FAILURE() << "no such candidate for component " << component_id;
  return {};
}

void Side::Meet(const ice_info& remote, uint32_t peer_id) {
  EXPECT_EQ(ice_agent_update_peer(*agent, peer_id, remote, IceLocation::kIntranet, 0), IceResult::kOk);
}

void Side::Complete(uint32_t peer_id) {
  // Cleared before the call, because the callback can come before ice_agent_complete returns, and
  // a second Complete must not look like a second callback.
  completed.reset();
  ice_agent_complete(*agent, peer_id, [this](IceResult result) {
    EXPECT_FALSE(completed) << "called back twice";
    completed = result;
  });
}

std::pair<ice_candidate, ice_candidate> Side::Selected(uint32_t component_id) const {
  std::pair<ice_candidate, ice_candidate> pair;
  EXPECT_EQ(ice_agent_get_selected_candidates(*agent, component_id, pair.first, pair.second), IceResult::kOk);
  return pair;
}

bool Side::Send(uint32_t component_id, Bytes bytes) {
  // In three pieces, as RTP with a header and an authentication tag comes.
  const MutableBytes all{bytes};
  // Needs at least three bytes, or the length underflows. The 13 bytes of kRtp are cut into 2, 10
  // and 1. `bytes` is the function's own copy, so the packet may be altered in place.
  packet pkt = packet_init(all.subspan(2, all.size() - 3));
  packet_prepend(pkt, all.first(2));
  packet_append(pkt, all.last(1));
  return ice_agent_send(*agent, component_id, pkt);
}

// Both arguments may be the same side when its peer sends back what it receives.
void ExpectMediaBothWays(Side& a, Side& b) {
  for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    for (const Side::Media& sent :
         {Side::Media{kIceRtpComponent, kRtp}, Side::Media{kIceRtcpComponent, kRtcp}}) {
      Side& receiver = *to;
      receiver.media.clear();
      ASSERT_TRUE(from->Send(sent.first, sent.second));
      ASSERT_TRUE(RunUntil([&] { return !receiver.media.empty(); }));
      EXPECT_THAT(receiver.media, ElementsAre(sent));
    }
  }
}

ice_info IcePeerAt(uint16_t rtp_port, std::string ufrag) {
  ice_info info = ice_info_fill_simple(Here(rtp_port));
  // ice_info_fill_simple describes a peer without ICE, so ICE is switched on here, with a password
  // of 22 characters, the shortest that ICE allows.
  info.enable = true;
  info.ufrag = std::move(ufrag);
  info.password = "0123456789abcdefghijkl";
  return info;
}

Stun Stun::Parse(ByteView bytes, Dialect dialect) {
  wire::Reader in{bytes};
  Stun message{.type = in.be16(), .dialect = dialect};
  // The length field leaves out the 20 bytes of header: type, length and the 16 bytes kept as
  // `key`.
  EXPECT_EQ(in.be16(), bytes.size() - 20);
  message.key = wire::ToBytes(in.bytes(16));
  while (!in.empty()) {
    const uint16_t attribute_type = in.be16();
    const uint16_t length = in.be16();
    message.attributes.emplace_back(attribute_type, wire::ToBytes(in.bytes(length)));
    in.skip(FillOf(dialect, length));
  }
  EXPECT_TRUE(in.ok());
  return message;
}

Stun Stun::Parse(std::string_view bytes, Dialect dialect) { return Parse(wire::AsBytes(bytes), dialect); }

// Keeps the key, by which the agent matches a response to its request.
Stun Stun::Reply(uint16_t reply_type, std::vector<Attribute> reply_attributes) const {
  return {reply_type, key, std::move(reply_attributes), dialect};
}

std::string Stun::Build() const {
  wire::Writer out;
  // The length is written as zero here and filled in at offset 2 once the attributes are in place.
  out.be16(type).be16(0).bytes(key);
  for (const auto& [attribute_type, value] : attributes) {
    // The length field counts the value without its padding: 13 bytes are announced as 13 and
    // followed by 3 more.
    out.be16(attribute_type).be16(value.size()).bytes(value).fill(FillOf(dialect, value.size()));
  }
  out.at(2).be16(out.size() - 20);
  return std::string{wire::AsText(out.view())};
}

std::vector<uint16_t> Stun::Types() const {
  std::vector<uint16_t> types;
  for (const Attribute& attribute : attributes) types.push_back(attribute.first);
  return types;
}

std::string Stun::Value(uint16_t attribute_type) const {
  // The first attribute of the type wins, and one without a value gives an empty string.
  for (const Attribute& attribute : attributes) {
    if (attribute.first == attribute_type) return wire::ToHex(attribute.second);
  }
  return "none";
}

Bytes PlainAddress(const SockAddr& address) {
  // Address family 1 is IPv4. Port and address follow, eight bytes in all.
  return wire::Writer{}.be16(1).be16(address.port()).be32(address.ipv4()).ToBytes();
}

Bytes XorAddress(const SockAddr& address) {
  // The address is XORed with the STUN magic cookie and the port with its upper half: port 4000,
  // or 0x0FA0, becomes 0x2EB2.
  return PlainAddress(SockAddr::FromIpv4(address.ipv4() ^ 0x2112A442, address.port() ^ 0x2112));
}

void UdpScript::Send(std::string_view bytes, uint16_t port) {
  EXPECT_TRUE(socket_.Send(bytes, port, test::kServerAddress));
  // The agent has handled the datagram by the time this returns, and its reply waits in the
  // socket.
  Settle();
}

std::optional<test::Datagram> UdpScript::Receive() {
  // Lets the agent send first, so an empty result means that it had nothing to say at this point
  // of the clock.
  Settle();
  return socket_.Receive(test::kNoWait);
}

}  // namespace ice_test
