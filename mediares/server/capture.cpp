// Records the card's most recent network traffic in a file that the server fetches.
#include <pcap/pcap.h>
#include <sys/sysinfo.h>

#include "lib/qsf/file.h"
#include "lib/qsf/io.h"
#include "lib/qsf/text.h"
#include "mediares/server/requests.h"

namespace mediares {
namespace {

constexpr char kCapturePath[] = "/tmp/tcpdump.cap";

enum Action { kStart = 1, kStop = 2, kStopAndDelete = 3 };
enum FilterBit { kExternalRtp = 0x04, kInternalRtp = 0x08, kEverything = 0x20 };

constexpr size_t kLongestCustomFilter = 200;
constexpr uint32_t kPortsInARange = 1000;
constexpr uint64_t kLargestFile = 1 << 20;
constexpr int kSnapshotLength = 4096;
constexpr int kPacketsInOnePass = 10;

using Handle = std::unique_ptr<pcap_t, decltype([](pcap_t* handle) { pcap_close(handle); })>;
using DumpFile = std::unique_ptr<pcap_dumper_t, decltype([](pcap_dumper_t* file) { pcap_dump_close(file); })>;

struct Capture {
  Handle handle;
  DumpFile file;
  IoHandler readable;
  uint64_t limit = 0;
  uint64_t written = 0;
};

std::optional<Capture> capture;

// The file lives in the card's memory.
uint64_t ByteLimit() {
  struct sysinfo memory {};
  if (sysinfo(&memory) != 0) return kLargestFile;
  return std::min(kLargestFile, uint64_t{memory.freeram} * memory.mem_unit / 2);
}

std::string FilterOf(const MediaResource__PcapTraceReq& request) {
  if (request.filter & kEverything) return "";
  if (const std::string_view custom = pb::TextOf(request.custom); !custom.empty())
    return std::string{custom.substr(0, kLongestCustomFilter)};
  const auto range = [&](FilterBit bit, uint32_t base) {
    return request.filter & bit ? Format("udp portrange %u-%u or ", base, base + kPortsInARange - 1) : "";
  };
  return range(kExternalRtp, request.external_port_base) + range(kInternalRtp, request.internal_port_base) +
         "udp port 0";
}

void InstallFilter(pcap_t* handle, const std::string& expression) {
  bpf_program program{};
  if (pcap_compile(handle, &program, expression.c_str(), 1, 0) != 0)
    return LogMessage(kLogError, "pcap compile filter failed");
  if (pcap_setfilter(handle, &program) != 0) LogMessage(kLogError, "pcap set filter failed");
  pcap_freecode(&program);
}

void PcapDumpPacket(u_char*, const pcap_pkthdr* header, const u_char* bytes) {
  if (!capture->file) return;
  pcap_dump(reinterpret_cast<u_char*>(capture->file.get()), header, bytes);
  capture->written += header->caplen;
}

// Packets are taken even without a file, or the descriptor would stay ready.
void PcapIoHandler(uint32_t) {
  pcap_t* const handle = capture->handle.get();
  if (capture->written > capture->limit) {
    LogMessage(kLogInfo, "Packet capture buffer full - re-started");
    capture->file.reset();
  }
  if (!capture->file) {
    capture->written = 0;
    capture->file.reset(pcap_dump_open(handle, kCapturePath));
    if (!capture->file) LogMessage(kLogError, "pcap failed to open file: %s", pcap_geterr(handle));
  }
  if (pcap_dispatch(handle, kPacketsInOnePass, PcapDumpPacket, nullptr) < 0)
    LogMessage(kLogError, "pcap failed to dispatch: %s", pcap_geterr(handle));
}

// In immediate mode, so that no packet is still in the kernel's buffer when the capture is stopped.
Handle OpenAllInterfaces() {
  std::array<char, PCAP_ERRBUF_SIZE> error{};
  Handle handle{pcap_create("any", error.data())};
  if (handle) {
    pcap_set_snaplen(handle.get(), kSnapshotLength);
    pcap_set_promisc(handle.get(), 1);
    pcap_set_immediate_mode(handle.get(), 1);
    if (pcap_activate(handle.get()) >= 0 && pcap_setnonblock(handle.get(), 1, error.data()) == 0)
      return handle;
  }
  LogMessage(kLogError, "pcap open failed: %s", handle ? pcap_geterr(handle.get()) : error.data());
  return {};
}

void StartPacketCapture(const MediaResource__PcapTraceReq& request) {
  Handle handle = OpenAllInterfaces();
  if (!handle) return;
  InstallFilter(handle.get(), FilterOf(request));
  IoHandler readable =
      RegisterIOHandler(pcap_get_selectable_fd(handle.get()), EPOLLIN, PcapIoHandler, "PCap");
  capture = {.handle = std::move(handle), .readable = std::move(readable), .limit = ByteLimit()};
  LogMessage(kLogInfo, "Packet capture started - PCapStatus Max: %d", static_cast<int>(capture->limit));
}

void StopPacketCapture() {
  if (!capture) return;
  capture.reset();
  LogMessage(kLogInfo, "Packet capture stopped");
}

}  // namespace

void HandlePcapTraceReq(ByteView body) {
  const auto request =
      mr_link::Receive(media_resource__pcap_trace_req__unpack, body, "MEDIA_RESOURCE_PCAP_TRACE_REQ");
  if (!request || !request->has_action || !request->has_filter || !request->has_external_port_base ||
      !request->has_internal_port_base)
    return;
  if (request->action < kStart || request->action > kStopAndDelete) return;
  StopPacketCapture();
  if (request->action != kStop) RemoveFile(kCapturePath);
  if (request->action == kStart) StartPacketCapture(*request);
}

}  // namespace mediares
