#include "server/sip/lookup.h"

#include <unordered_map>

#include "lib/qsf/immortal.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"

namespace sip {
namespace {

struct Lookups {
  uint32_t last_context = 0;
  std::unordered_map<uint32_t, std::function<void(const Signal&)>> waiting;
};

Lookups& lookups() { return qsf::Immortal<Lookups>(); }

template <typename Request, typename Entry>
void Ask(SignalOf<Request> request, std::function<void(int, const std::vector<Entry>&)> callback) {
  request->answer_to = PROTOCOL_HANDLER_PROCESS_ID;
  request->context = ++lookups().last_context;
  lookups().waiting[request->context] = [callback = std::move(callback)](const Signal& answer) {
    const int status = answer.As<ResolveCfm>()->status;
    std::vector<Entry> entries;
    wire::Reader in{answer.Tail<ResolveCfm>()};
    while (status == kResolved && in.remaining() >= sizeof(Entry)) entries.push_back(in.record<Entry>());
    callback(status == kResolved && entries.empty() ? kResolveFailed : status, entries);
  };
  SendSignal(std::move(request), RESOLVER_PROCESS_ID);
}

}  // namespace

void SipResolveAddress(std::string_view host, AddressCallback callback) {
  wire::Writer name;
  name.text(host.substr(0, kMaxResolverName));
  Ask(NewSignal<ResolveAddressReq>(name.view()), std::move(callback));
}

void SipResolveSrv(std::string_view srv_name, SrvCallback callback) {
  auto request = NewSignal<ResolveSrvReq>();
  request->domain = srv_name;
  Ask(std::move(request), std::move(callback));
}

void SipRecvResolverAnswer(const Signal& signal) {
  const auto* cfm = signal.As<ResolveCfm>();
  if (!cfm) return;
  if (const auto entry = lookups().waiting.extract(cfm->context)) entry.mapped()(signal);
}

}  // namespace sip
