// Shows the state of a card's network interface. The master shelf takes the request and answers it; the
// card's own shelf runs ifconfig, or has the media-resource card do so.
#include <sys/socket.h>

#include <list>

#include "lib/qsf/spawn.h"
#include "lib/qsf/stream.h"
#include "lib/qsf/text.h"
#include "server/admin/options/general_settings.h"
#include "server/admin/options/requests.h"
#include "server/admin/scm/scm.h"

namespace admin {
namespace {

constexpr size_t kLongestOutput = 1023;  // what ifconfig writes beyond it is read and dropped
constexpr size_t kLongestText = kMaxEmdPayload - 4;
constexpr auto kTimeout = 2s;

enum IpStatus : uint8_t { kRead = 0, kFailed = 2, kBusy = 5 };

struct ReadOut {
  EmdOrigin client;
  Octets<2> shelf_and_card;
  Timer timeout;  // runs while it is pending
};

std::optional<ReadOut> read_out;  // the last one, which a late text still goes to

// One run of ifconfig on this shelf. Its result goes once its output has ended and it has exited too, in
// whichever order the loop hears of the two.
struct Reading {
  std::string text;
  bool output_ended = false;
  std::optional<int> exit_status;
  ChildProcess child;
  Stream output;
};
std::list<Reading> readings;

void SendIpStatusResult(IpStatus status, std::string_view text = {}) {
  wire::Writer out;
  if (!text.empty()) out.text(text.substr(0, kLongestText));
  auto cfm = ToShelf(kMasterShelf, NewSignal<IpStatusReadCfm>(out.view()));
  cfm->status = status;
  cfm->length = out.size();
  SendSignal(std::move(cfm), SYSTEM_OPTION_PROCESS_ID);
}

void StartReadIpStatusCallback(std::string_view text, bool ok) {
  LogMessage(kLogDebug, "%s - Succes: %d", __func__, ok);
  SendIpStatusResult(ok ? kRead : kFailed, ok ? text : "");
}

void FinishIfDone(std::list<Reading>::iterator reading) {
  if (!reading->output_ended || !reading->exit_status) return;
  StartReadIpStatusCallback(reading->text, reading->exit_status == 0);
  readings.erase(reading);
}

size_t Collect(Reading& reading, ByteView received) {
  const std::string_view output = wire::AsText(received);
  reading.text += output.substr(0, kLongestOutput - std::min(reading.text.size(), kLongestOutput));
  return received.size();
}

void StartIfconfig(const std::string& interface) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    LogMessage(kLogError, "fork %m");
    return SendIpStatusResult(kFailed);
  }
  Fd ours{ends[0]};
  const Fd theirs{ends[1]};
  const auto reading = readings.emplace(readings.end());
  reading->child = ChildProcess::Start("/sbin/ifconfig", {interface},
                                       [reading](int status) {
                                         reading->exit_status = status;
                                         FinishIfDone(reading);
                                       },
                                       {.name = "ifconfig", .output_fd = theirs.get()});
  if (!reading->child.running()) {
    readings.erase(reading);
    return SendIpStatusResult(kFailed);
  }
  reading->output = Stream{std::move(ours),
                           {.name = "Download IO Handler",
                            .on_data = [reading](ByteView received) { return Collect(*reading, received); },
                            .on_end =
                                [reading](StreamEnd) {
                                  reading->output_ended = true;
                                  FinishIfDone(reading);
                                }}};
}

}  // namespace

void IpStatusReq(Request request) {
  const auto place = wire::Reader{request.payload}.record<Octets<2>>();
  if (read_out && IsTimerRunning(read_out->timeout))
    return Answer(request, wire::Writer{}.bytes(place).u8(kBusy).text(""));
  const auto [shelf, card] = place;
  if (shelf < 1 || shelf > GetActualNumberOfShelfs() || card > kSlotsPerShelf)
    return Answer(request, wire::Writer{}.bytes(place).u8(kFailed).text(""));
  read_out = {request.origin, place, NewTimeout([] { SendIpStatusResult(kFailed); }, kTimeout)};
  ForwardToSystemOptions(request, IP_STATUS_READ_req, shelf);
}

void ReadIpStatus(Request request) {
  if (const uint8_t card = wire::Reader{request.payload}.record<Octets<2>>()[1]; card != kCpuCard) {
    Signal copy = NewEmdSignal(request.event, request.sub_event, request.payload);
    copy.header().DstCardNo = card;
    return SendSignal(std::move(copy), QAP_IF_MR_PROCESS_ID, SYSTEM_OPTION_PRIMITIVE, IP_STATUS_READ_req);
  }
  const uint32_t vlan = ConfigGetInt("network.vlan", 0);
  const std::string interface = vlan >= 1 && vlan <= kLargestVlan ? Format("eth0.%u", vlan) : "eth0";
  StartIfconfig(interface);
}

void OnCardIpStatus(const Signal& signal) { SendIpStatusResult(kRead, wire::TextUpToNul(signal.payload())); }

void AnswerIpStatus(const Signal& signal) {
  const auto* cfm = signal.As<IpStatusReadCfm>();
  if (!cfm || !read_out) return;
  SuspendTimer(read_out->timeout);
  const std::string_view text = wire::TextUpToNul(signal.Tail<IpStatusReadCfm>()).substr(0, kLongestText);
  Tell(read_out->client, IP_STATUS_CFM,
       wire::Writer{}.bytes(read_out->shelf_and_card).u8(cfm->status).text(text));
}

}  // namespace admin
