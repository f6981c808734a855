// Temporary bodies for the shelf, card and base-station sections, which are not written yet:
// each only moves the run on where the chain waits for its answer, so that a run completes meanwhile.
#include "filegen/report_files.h"
#include "filegen/sections.h"

namespace filegen {
namespace {

struct ShelfAnswers {
  int system_information = 0;
  int hardware = 0;
  int environment = 0;
} shelf_answers;

// Answers that come once for each shelf move the run on with the last shelf's.
void CountShelf(int& count) {
  if (++count >= std::max<int>(Run().shelves, 1)) ReportSequencer();
}

}  // namespace

void OnSettingsAnswer(const EmdMessage&) { ReportSequencer(); }
void OnSystemInformation(const EmdMessage&) { CountShelf(shelf_answers.system_information); }
void OnHardwareConfiguration(const EmdMessage&) { CountShelf(shelf_answers.hardware); }
void OnEnvironment(const EmdMessage&) { CountShelf(shelf_answers.environment); }
void OnShelfAnswer(const EmdMessage&) { ReportSequencer(); }

void OnRfpConfiguration(const EmdMessage& answer) {
  const bool ends_step =
      (answer.event == SystemOptionsEvent && (answer.sub_event == 0x37 || answer.sub_event == 0x49)) ||
      (answer.event == RfpManagementEvent && answer.sub_event == 0x61);
  if (ends_step) ReportSequencer();
}

void OnLanRfps(const EmdMessage& answer) {
  if (answer.sub_event == 0x21) ReportSequencer();
}

void ResetShelfAnswerCount() { shelf_answers = {}; }
void ClearHardwareTables() { shelf_answers = {}; }
std::string CardTypeAt(int, int) { return ""; }
uint8_t SystemTypeOfShelf1() { return 0; }

void RequestPortEnable(uint16_t) { ReportSequencer(); }
void RequestHwStatus(uint16_t) { ReportSequencer(); }
void RequestFrequencyBand(uint16_t) { ReportSequencer(); }
void RequestAlienRssi(uint16_t) { ReportSequencer(); }
void RequestCableDelayTable(uint16_t) { ReportSequencer(); }

}  // namespace filegen
