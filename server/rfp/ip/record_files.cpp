#include "server/rfp/ip/record_files.h"

#include "server/core/tag_file.h"
#include "server/dect/dect.h"

namespace ip_rfp {
namespace {

constexpr char kMainPath[] = "/bp_data/db/rfps.dat";
constexpr char kExtensionPath[] = "/bp_data/db/rfps_ext.dat";
constexpr char kIdentification[] = "ZoltNP3300RFP";
constexpr uint16_t kVersion = 4096;
constexpr uint16_t kMainRecordLength = 100;
constexpr uint16_t kExtensionRecordLength = 156;

// Of a main file from before there were two.
constexpr uint16_t kOldRecordLength = 256;

enum MainTag : uint16_t {
  kTagRfpNo = 1,
  kTagRpn = 2,
  kTagSerial = 3,
  kTagState = 4,
  kTagDescription = 5,
  kTagPrimarySync = 6,
  kTagSecondarySync = 7,
  kTagAutoSyncMaster = 8,
  kTagCluster = 9,
  kTagSyncType = 10,
  kTagCapabilities = 11,
  kTagLocalTxPower = 12,
  kTagOldAntennaMode = 13,
};
constexpr uint16_t kTagAntennaMode = 1;  // of the extension file

struct Files {
  TagFile main;
  TagFile extension;
} files;

TagFile OpenOrCreate(const char* path, uint16_t record_length) {
  return TagFileOpenOrCreate(path, {kIdentification, kVersion, record_length, OwnSystemId()});
}

template <typename Field>
TagElement Element(uint16_t tag, const Field& field) {
  return TagElement::Number(tag, field, sizeof(field));
}

TagRecord MainElements(const RfpRecordImage& image) {
  return {Element(kTagRfpNo, image.rfp),
          Element(kTagRpn, image.rpn),
          Element(kTagSerial, image.serial),
          Element(kTagState, image.state),
          TagElement::Text(kTagDescription, image.description.view()),
          Element(kTagPrimarySync, image.primary_sync_rpn),
          Element(kTagSecondarySync, image.secondary_sync_rpn),
          Element(kTagAutoSyncMaster, image.auto_sync_master),
          Element(kTagCluster, image.cluster),
          Element(kTagSyncType, image.sync_type),
          Element(kTagCapabilities, image.capabilities),
          Element(kTagLocalTxPower, image.local_tx_power)};
}

// False for an unknown tag.
bool ApplyMainElement(RfpRecordImage& image, const TagElement& element) {
  // clang-format off
  switch (element.tag) {
    case kTagRfpNo:          image.rfp = element.number();                   return true;
    case kTagRpn:            image.rpn = element.number();                   return true;
    case kTagSerial:         image.serial = element.number();                return true;
    case kTagState:          image.state = element.number();                 return true;
    case kTagDescription:    image.description = element.text();             return true;
    case kTagPrimarySync:    image.primary_sync_rpn = element.number();      return true;
    case kTagSecondarySync:  image.secondary_sync_rpn = element.number();    return true;
    case kTagAutoSyncMaster: image.auto_sync_master = element.number() != 0; return true;
    case kTagCluster:        image.cluster = element.number();               return true;
    case kTagSyncType:       image.sync_type = element.number();             return true;
    case kTagCapabilities:   image.capabilities = element.number();          return true;
    case kTagLocalTxPower:   image.local_tx_power = element.number();        return true;
    default: return false;
  }
  // clang-format on
}

// Shows each stored record that has elements, and returns how many that were.
unsigned ForEachStored(TagFile& file, const std::function<void(IpRfpRecord&, const TagRecord&)>& take) {
  unsigned count = 0;
  for (IpRfpRecord& record : Slots()) {
    const std::optional<TagRecord> elements = TagFileReadRecord(file, record.number());
    if (!elements) break;
    if (elements->empty()) continue;
    take(record, *elements);
    ++count;
  }
  return count;
}

// Moves the antenna modes to the extension file, which leaves records short enough for the new length.
void ConvertOldFile() {
  files.main = TagFileOpen(kMainPath, kIdentification, kVersion, OwnSystemId());
  if (!files.main || TagFileGetRecordLength(files.main) != kOldRecordLength) return;
  LogMessage(kLogInfo, "Start Fix15GRecSize256To100");
  ForEachStored(files.main, [](IpRfpRecord& record, const TagRecord& elements) {
    record = {};
    for (const TagElement& element : elements) {
      if (element.tag == kTagOldAntennaMode) record.image.external_antenna_mode = element.number();
      ApplyMainElement(record.image, element);
    }
    IpRfpDbWrite(record);
  });
  IpRfpDbSync();
}

void LoadMainFile() {
  for (IpRfpRecord& record : Slots()) {
    record = {};
    record.image.capabilities = RFP__CAPABILITIES__RADIO_SYNC;
  }
  bool warned = false;
  const unsigned count = ForEachStored(files.main, [&](IpRfpRecord& record, const TagRecord& elements) {
    RfpRecordImage& image = record.image;
    for (const TagElement& element : elements) {
      if (!ApplyMainElement(image, element) && !std::exchange(warned, true))
        LogMessage(kLogWarning, "Unknown tag(%u) read from base station database", element.tag);
    }
    if (image.rfp != record.number()) {
      LogMessage(kLogDebug, "Invalid RfpNo: i:%d RfpNo:%d tag[0]:%02x tag[1]:%02x", record.number(),
                 image.rfp.value(), image.rfp.data()[0], image.rfp.data()[1]);
    }
    if (image.state != kIpRfpDisabled) image.state = kIpRfpKnown;
  });
  LogMessage(kLogInfo, "Read %u rfps from database.", count);
}

void LoadExtensionFile() {
  bool warned = false;
  const unsigned count = ForEachStored(files.extension, [&](IpRfpRecord& record, const TagRecord& elements) {
    for (const TagElement& element : elements) {
      if (element.tag == kTagAntennaMode) {
        record.image.external_antenna_mode = element.number();
      } else if (!std::exchange(warned, true)) {
        LogMessage(kLogWarning, "Unknown tag(%u) read from base station external database", element.tag);
      }
    }
  });
  LogMessage(kLogInfo, "Read %u rfps from external database.", count);
}

}  // namespace

void IpRfpDbLoad() {
  files.extension = OpenOrCreate(kExtensionPath, kExtensionRecordLength);
  ConvertOldFile();
  files.main = OpenOrCreate(kMainPath, kMainRecordLength);
  LoadMainFile();
  LoadExtensionFile();
}

bool IpRfpDbIsOpen() { return static_cast<bool>(files.main); }

bool IpRfpDbWrite(IpRfpRecord& record) {
  const RfpRecordImage& image = record.image;
  TagRecord main, extension;
  if (image.rfp != kNoIpRfp) {
    main = MainElements(image);
    extension = {Element(kTagAntennaMode, image.external_antenna_mode)};
  }
  const bool extension_written = TagFileWriteRecord(files.extension, record.number(), extension);
  const bool main_written = TagFileWriteRecord(files.main, record.number(), main);
  LogMessage(kLogDebug,
             "Write Rfp[%d] [Written:%d]: RfpNo:%d RPN:%d Serial:%u State:%d Description:%s. Prim:%x alt:%x",
             record.number(), main_written ? TagFileGetRecordLength(files.main) : -1, image.rfp.value(),
             image.rpn, image.serial.value(), image.state.value(), image.description.str().c_str(),
             image.primary_sync_rpn, image.secondary_sync_rpn);
  record.unsaved = !main_written || !extension_written;
  return !record.unsaved;
}

void IpRfpDbSync() {
  if (files.extension) TagFileSync(files.extension);
  if (files.main) TagFileSync(files.main);
}

void IpRfpDbClose() {
  IpRfpDbSync();
  files = {};
}

}  // namespace ip_rfp
