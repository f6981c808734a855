// The resolver process: answers host-name and SRV questions from its cache, or has a thread ask the DNS.
#include <map>

#include "lib/qsf/immortal.h"
#include "lib/qsf/qsf.h"
#include "lib/qsf/text.h"
#include "lib/qsockaddr/sockaddr.h"
#include "server/sip/resolver/query.h"
#include "server/sip/resolver/workers.h"
#include "server/sip/sip.h"

namespace resolver {
namespace {

constexpr int kThreadCount = 5;
constexpr std::chrono::seconds kDefaultTtl = 60s;
constexpr std::chrono::seconds kPurgeInterval = 1h;

struct Asker {
  ProcessId process;
  uint32_t context;
};

struct Cached {
  std::chrono::milliseconds expiry;
  Bytes entries;  // none after a failure
};

// Used only on the resolver's loop, since Query posts its result there, so the cache needs no
// lock.
struct State {
  Workers workers;
  std::map<Question, Cached> cache;
  std::chrono::milliseconds next_purge{};
};

State& state() { return qsf::Immortal<State>(); }

void SendAnswer(Asker asker, const Question& question, int status, ByteView entries) {
  const bool srv = question.type == ns_t_srv;
  auto cfm = NewSignal<ResolveCfm>(entries.size());
  cfm->status = status;
  cfm->context = asker.context;
  cfm->count = entries.size() / (srv ? sizeof(SrvEntry) : sizeof(SockAddr));
  if (status == kResolved) wire::CopyBytes(entries, cfm.tail());
  SendSignal(std::move(cfm), asker.process, RESOLVER_PRIMITIVE, srv ? RESOLVE_SRV_cfm : RESOLVE_ADDRESS_cfm);
}

void Remember(const Question& question, const Answer& answer) {
  const auto now = GetClock();
  // Resolve erases an expired entry only when its question comes again. This sweep, at most once
  // an hour, removes those that nobody asks for any more.
  if (now >= state().next_purge) {
    std::erase_if(state().cache, [now](const auto& entry) { return entry.second.expiry <= now; });
    state().next_purge = now + kPurgeInterval;
  }
  // Failures are kept too, with empty entries. Without a TTL, as with every address query, an
  // entry lasts 60 seconds. If the same question was queried twice at once, the first answer
  // stored stays.
  state().cache.try_emplace(question,
                            Cached{now + (answer.ttl > 0s ? answer.ttl : kDefaultTtl), answer.entries});
}

// Runs on a worker's thread.
void Query(Asker asker, const Question& question) {
  const Answer answer = question.type == ns_t_srv ? QuerySrv(question.name) : QueryAddresses(question.name);
  // Captures copies, because the job that owns the question may be gone by the time the loop runs
  // this.
  RunOnLoop([=] {
    const ProcessScope scope{RESOLVER_PROCESS_ID};
    SendAnswer(asker, question, answer.status, answer.entries);
    Remember(question, answer);
  });
}

void Resolve(Asker asker, ns_type type, std::string_view name) {
  // Cut before the lookup, so that the cache key and the name queried are the same.
  const Question question{type, std::string{name.substr(0, kMaxResolverName)}};
  if (const auto known = state().cache.find(question); known != state().cache.end()) {
    const Cached& cached = known->second;
    if (cached.expiry > GetClock())
      return SendAnswer(asker, question, cached.entries.empty() ? kResolveFailed : kResolved, cached.entries);
    // The expired entry has to go, or try_emplace in Remember would keep it and discard the fresh
    // answer.
    state().cache.erase(known);
  }
  // A refused job is answered as a failure at once, so that the asker is not left waiting.
  if (state().workers.Add([=] { Query(asker, question); })) return;
  LogMessage(kLogCritical, "Resolver signal handler failed send: %s", "too many questions are waiting");
  SendAnswer(asker, question, kResolveFailed, {});
}

void OnAddressRequest(const Signal& signal) {
  const auto* request = signal.As<ResolveAddressReq>();
  if (!request) return;
  Resolve({request->answer_to, request->context}, ns_t_a,
          wire::TextUpToNul(signal.Tail<ResolveAddressReq>()));
}

void OnSrvRequest(const Signal& signal) {
  const auto* request = signal.As<ResolveSrvReq>();
  if (!request) return;
  std::string name = request->domain.str();
  // A domain that starts with an underscore is taken as the full SRV name. Otherwise it is put
  // together: service sip, protocol udp and domain example.com give _sip._udp.example.com.
  if (!name.starts_with('_'))
    name =
        Format("_%s._%s.%s", request->service.str().c_str(), request->protocol.str().c_str(), name.c_str());
  Resolve({request->answer_to, request->context}, ns_t_srv, name);
}

void OnRequest(const Signal& signal) {
  switch (signal.sub_event()) {
    case RESOLVE_ADDRESS_req: return OnAddressRequest(signal);
    case RESOLVE_SRV_req: return OnSrvRequest(signal);
    default: return LogSignalError(signal, "Unknown subevent in ResolverSignalHandler");
  }
}

}  // namespace
}  // namespace resolver

void ResolverSignalHandler(Signal signal) {
  switch (signal.event()) {
    case INITIALIZE_EVENT: return resolver::state().workers.Start(resolver::kThreadCount);
    // Waits for the queries in progress, since Stop joins the threads.
    case TERMINATE_EVENT: return resolver::state().workers.Stop();
    case RESOLVER_PRIMITIVE: return resolver::OnRequest(signal);
    default: return LogSignalError(signal, "Unknown signal in ResolverSignalHandler");
  }
}
