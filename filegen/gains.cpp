// The gain report: the system's gains, each interface card's and each handset's, and the joins that put the
// split settings files together at the end of a run.
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "filegen/settings_file.h"

namespace filegen {
namespace {

constexpr char kGainFile[] = "/tmp/em_gain_data";
constexpr char kUserGainFile[] = "/tmp/em_user_gain_data";
constexpr EmdSubEvent kCardGainReadReq = 0x24;
constexpr EmdSubEvent kUserGainReadReq = 0x28;

}  // namespace

void OnSystemGain(const EmdMessage& answer) {
  if (InCollectionRun()) {
    wire::Reader in{answer.payload};
    const auto tx = static_cast<int8_t>(in.u8());
    const auto rx = static_cast<int8_t>(in.u8());
    ReportFile{kGainFile}.Print("System setting: Tx gain %3d,  Rx gain %3d \n\n", tx, rx);
  }
  ReportSequencer();
}

// The walk goes over every slot of every shelf, whatever card it holds.
void OnCardGain(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  uint8_t shelf = in.u8();
  uint8_t card = in.u8();
  in.skip(1);
  const auto tx = static_cast<int8_t>(in.u8());
  const auto rx = static_cast<int8_t>(in.u8());
  // An answer that does not say which card it is of cannot tell the walk where it is.
  if (!in.ok()) return ReportSequencer();
  if (InCollectionRun())
    ReportFile{kGainFile}.Print("Shelf %d, card %d: Tx gain %3d,  Rx gain %3d \n", shelf, card, tx, rx);
  if (++card > kSlotsPerShelf) {
    card = 1;
    ++shelf;
  }
  if (shelf > Run().shelves) return ReportSequencer();
  SendEmdRequest(GainSettingEvent, kCardGainReadReq, Bytes{shelf, card});
}

void OnHandsetGain(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint16_t ppid = in.le16();
  const auto tx = static_cast<int8_t>(in.u8());
  const auto rx = static_cast<int8_t>(in.u8());
  if (!in.ok()) return ReportSequencer();
  if (PpRecord* record = GetOrCreatePpRecord(ppid)) {
    record->tx_gain = tx;
    record->rx_gain = rx;
  }
  if (InCollectionRun())
    ReportFile{kUserGainFile}.Print("PPID %4d, PMID %05X: Tx gain %3d,  Rx gain %3d \n", ppid, ppid, tx, rx);
  const uint32_t next = ppid + 1u;
  if (next > Run().highest_ppid) return ReportSequencer();
  SendEmdRequest(GainSettingEvent, kUserGainReadReq, wire::Writer{}.le16(static_cast<uint16_t>(next)).view());
}

void JoinAnalogSettings() { AppendReportFile("/tmp/em_temp_ab_settings", kSettingsFile); }
void JoinSipSettings() { AppendReportFile("/tmp/em_temp_sip_settings", kSettingsFile); }
void JoinSettingsIntoConfiguration() { AppendReportFile(kSettingsFile, "/tmp/em_sys_conf"); }
void JoinUserGains() { AppendReportFile(kUserGainFile, kGainFile); }

}  // namespace filegen
