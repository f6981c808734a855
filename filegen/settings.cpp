// The system settings in the settings report: one section for each answer of the system options process,
// written while the run's chain passes the settings requests.
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "filegen/settings_file.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

// Turns the payloads of option answers into lines appended to the settings report. A handler reads
// its fields with wire::Reader in the order they were sent, because only the reading order tells
// one field from the next, then writes through the file that OpenSettings returns. Many handlers
// end with ReportSequencer, which moves the chain on, and by then their file is closed or out of
// scope. OnPhonebook asks for its own next item as long as more are to come, keeping its place in
// the run record. OnNtp also leaves the server and its state in that record, even outside a
// collection run.
constexpr size_t kLongestMessagingText = 7;
constexpr size_t kLongestLanguageCode = 10;
constexpr size_t kLongestRpcUser = 31;
constexpr size_t kLongestNtpServer = 127;
// The highest index that TimeZoneName knows, and the one for which it returns the zone text sent
// along with the answer. settings_texts.cpp has its own constant of the same value, so change both
// together.
constexpr int kOwnTimeZone = 39;
// The last index of kPhonebookLines. OnPhonebook tests an item against it before indexing, so a
// line added to the table needs this raised, or the new item is logged as a wrong type.
constexpr uint8_t kLastPhonebookItem = 12;

// Each text cut to what the report shows of it.
std::string TextAt(wire::Reader& in, size_t limit) { return std::string{in.text().substr(0, limit)}; }

// By item number.
constexpr const char* kPhonebookLines[] = {
    "Phone book configuration: \nSource: %s \n",
    "CsvEncoding: %s \n",
    "CsvNumberFields: %s \n",
    "LdapUri: %s \n",
    "LdapBindUser: %s \n",
    "LdapBindPassword: %s \n",
    "LdapBase: %s \n",
    "LdapFilter: %s \n",
    "LdapAttributes: %s \n",
    "LdapNumberAttribute: %s \n",
    "LdapAttributeNames: %s \n",
    "LdapPrefixes: %s \n",
    "LdapInterval: %s \n",
};
// An index into kPhonebookLines, so it must move with the password's line. If the two came apart,
// OnPhonebook would write the bind password in clear and mask some other value.
constexpr uint8_t kLdapBindPasswordItem = 5;

// A bit of the switching byte and the sentence it selects. The rows stand in order of precedence,
// so moving one changes which text is shown when several bits are set.
struct SwitchingText {
  uint8_t bit;
  const char* text;
};

// The first bit that is set tells.
constexpr SwitchingText kSwitchingTexts[] = {
    {0x20,
     "All connections between two handsets on server are switched internally; when VXR is rebooted the "
     "setting "
     "will be \nchanged to: 'Internal switching between 2 handsets, if at least one of them is configured as "
     "\"DECT-to-DECT\" handsets'\n"},
    {0x08,
     "Internal switching between 2 handsets, if at least one of them is configured as \"DECT-to-DECT\" "
     "handsets\nor if the outgoing call is setup with the INT (internal hook) key (R key on some PPs) \n"},
    {0x02,
     "Internal switching between 2 handsets, if at least one of them is configured as \"DECT-to-DECT\" "
     "handsets\nor if the outgoing call is setup with the INT (internal hook) key (R key on some PPs) "},
    {0x01,
     "Internal switching between 2 handsets, if at least one of them is configured as \"DECT-to-DECT\" "
     "handsets"},
};

// Matched to the answer's texts by position alone, so the order here must be the order in which
// they are sent. A line needs its one %s, since WithText returns a line without it unchanged and
// the text would be lost.
constexpr const char* kSharingPrompts[] = {
    "Text for enter DN/local number: %s \n",
    "Text for re-enter DN/local number: %s \n",
    "Text for enter password: %s \n",
    "Text for re-enter password: %s\n",
    "Text for denying assigned (current user is busy): %s\n",
    "Text for another user has taken over the line and kicked you out: %s\n",
    "Text for logged out by coexist timer: %s\n",
    "Text for logged out by putting handset in charger: %s\n",
    "?Text?: %s\n",
};

constexpr char kLocationCheck[] =
    "Authentication key is created at subscription and checked on location registration, if check fails then "
    "Access rights is terminated. ";

// The code is compared whole, not bit by bit: 24 has no row and is reported as corrupted, though
// 15, 23 and 31 are known. The line goes to the settings report, the warning to AddWarning.
struct AuthenticationText {
  uint8_t code;
  const char* line;
  const char* warning;
};

constexpr AuthenticationText kAuthenticationTexts[] = {
    {15,
     "Authentication key is checked on incoming calls, if check fails then call will be terminated. \n \n",
     "Do you really need Authentication check on incoming calls ? - you may experience that off hook actions "
     "fails\n"},
    {23,
     "Authentication key is checked on outgoing calls, if check fails then call will be terminated. \n \n",
     "Do you really need Authentication check on outgoing calls ? - you may experience that off hook actions "
     "fails\n"},
    {31,
     "Authentication key is checked on outgoing and incoming calls, if check fails then call will be "
     "terminated. \n \n",
     "Do you really need Authentication check on outgoing and incoming calls ? - you may experience that off "
     "hook actions fails\n"},
};
// This code has no row in the table because it gets the location sentence alone, with no second
// sentence and no warning.
constexpr uint8_t kLocationCheckOnly = 7;

// A name, as opposed to an address: anything but digits, dots and line ends.
bool NamesAHost(std::string_view server) {
  // One character outside the set is enough: "ntp1" is a name because of its n. Line ends are in
  // the set so that a trailing one does not turn an address into a name. An empty server is not a
  // name.
  return server.find_first_not_of("0123456789.\r\n") != std::string_view::npos;
}

void WriteVoiceEncryption(ReportFile& file, uint8_t encryption) {
  // Each case returns, so no value falls through into the next. A value above 2 takes the default
  // and is printed in hex: 31 shows as 1f.
  switch (encryption) {
    case 0: return file.Write("Voice encryption is OFF \n");
    case 1: return file.Write("Voice encryption is ON according to DECT/GAP standards \n");
    case 2:
      file.Write(
          "Voice encryption is mandatory ON, and if encryption of voice is not possible then call will be "
          "terminated. \n");
      return AddWarning("You can NOT use repeaters (WRFP) when voice encryption is enabled \n");
    default: return file.Print("Voice encryption setting is corrupted (%x)\n", encryption);
  }
}

// The location sentence opens the text of each known code, and a table row adds its own sentence
// and a warning. A code that matches nothing, such as 0, falls out of the loop to the corrupted
// line, which brings a warning too.
void WriteAuthentication(ReportFile& file, uint8_t code) {
  if (code == kLocationCheckOnly) return file.Print("%s\n \n", kLocationCheck);
  for (const AuthenticationText& text : kAuthenticationTexts) {
    if (text.code != code) continue;
    file.Print("%s\n", kLocationCheck);
    file.Write(text.line);
    return AddWarning(text.warning);
  }
  file.Print("Authentication key setting is corrupted (%x) \n \n", code);
  AddWarning("Authentication settings is corrupted, please fix ASAP!\n");
}

// Bits 0x08 and 0x04 are set to stop a question, so 0x00 asks in all three situations. For 0x0B,
// bit 0x08 stops the question on the 8 key, the clear 0x04 keeps the one at power on, and 0x02
// stops the one at the charger.
void WriteSharingOptions(ReportFile& file, uint8_t bits) {
  file.Write(bits & 0x08
                 ? "Don't ask for assigning shared handset to a line extension number when long press of "
                   "8 key.\n"
                 : "Ask for assigning shared handset to a line extension number when long press of 8 "
                   "key.\n");
  file.Write(bits & 0x04
                 ? "Don't ask for assigning shared handset to a line extension number when power on (log "
                   "off on power off).\n"
                 : "Ask for assigning shared handset to a line extension number when power on (log off "
                   "on power off).\n");
  // 0x02 is tested first and outranks 0x01: with both set the charger question is off altogether,
  // while 0x01 alone limits it to the charger rack.
  if (bits & 0x02) {
    file.Write(
        "Don't ask for assigning shared handset to a line extension number when taken out off a charger "
        "(Neither single charger nor charger rack).\n");
  } else if (bits & 0x01) {
    file.Write(
        "Ask for assigning shared handset to a line extension number when taken out off a Charger rack, but "
        "not "
        "when taken out off a single charger.\n");
  } else {
    file.Write(
        "Ask for assigning shared handset to a line extension number when taken out off a Charger (both "
        "single "
        "charger and charger rack)\n");
  }
}

}  // namespace

// The file is returned even when it did not open, with the failure already traced, so a caller
// needs no message of its own. OnPhonebook, OnLanguage, OnHandsetSharing and OnLync test it before
// they write.
ReportFile OpenSettings() {
  ReportFile file{kSettingsFile};
  if (!file) FileGenTrace(2, " ", "Can not open %s\n", kSettingsFile);
  return file;
}

void OnSubscription(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  ReportFile file = OpenSettings();
  // Stays for a letter other than A, D and W, so that an unexpected answer still leaves a line in
  // the report.
  const char* setting = "Bad value";
  switch (wire::Reader{answer.payload}.u8()) {
    case 'A': setting = "Enabled"; break;
    case 'D': setting = "Disabled"; break;
    case 'W': setting = "Wild card"; break;
    default: break;
  }
  file.Print("Subscription allow: %s \n\n", setting);
}

void OnLinePrefix(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  wire::Reader in{answer.payload};
  // A prefix longer than four characters is cut, so "00123" shows as "0012".
  const std::string prefix = TextAt(in, 4);
  ReportFile file = OpenSettings();
  file.Write("Outgoing line prefix: ");
  if (prefix.empty()) {
    file.Write("Not configured ");
  } else {
    file.Print("\"%s\" ", prefix.c_str());
  }
  file.Write(" \n \n");
}

void OnMessagingBetweenHandsets(const EmdMessage& answer) {
  if (InCollectionRun()) {
    wire::Reader in{answer.payload};
    const uint8_t status = in.u8();
    const std::string setting = TextAt(in, kLongestMessagingText);
    ReportFile file = OpenSettings();
    file.Write("Internal messaging between handsets is: ");
    // The text is shown only when the status is 0 and there is a text; either one failing reads as
    // disabled.
    if (status != 0 || setting.empty()) {
      file.Write("Disabled");
    } else {
      file.Print("\"%s\" ", setting.c_str());
    }
    file.Write(" \n \n");
  }
  ReportSequencer();
}

// The chain moves on outside a collection run as well; only the writing depends on the run. The
// handlers that return early on InCollectionRun do not pass the chain on in that case.
void OnFeatureCodes(const EmdMessage& answer) {
  if (InCollectionRun()) {
    wire::Reader in{answer.payload};
    const uint8_t error = in.u8();
    const uint8_t enabled = in.u8();
    const std::string_view enable_code = in.text();
    // Read and dropped to move the reader past it; without this call the voicemail code would be
    // shown as the disable code.
    in.text();  // the voicemail code
    const std::string_view disable_code = in.text();
    std::string text = "Feature is disabled";
    // An error outranks the enabled flag, so the codes are shown only when there is no error and
    // the feature is on.
    if (error) {
      text = "Error in cinfiguration";
    } else if (enabled) {
      text = "CFU enable: \"" + std::string{enable_code} + "\" \nCFU disable: \"" +
             std::string{disable_code} + "\"";
    }
    // The temporary file is destroyed at the end of this statement, before ReportSequencer is
    // called.
    OpenSettings().Print("SIP User feature Code: \n%s \n\n", text.c_str());
  }
  ReportSequencer();
}

void OnInternalSwitching(const EmdMessage& answer) {
  if (InCollectionRun()) {
    wire::Reader in{answer.payload};
    const uint8_t clip_on_analog_lines = in.u8();
    const uint8_t bits = in.u8();
    // The text for a byte with none of the four bits of the table, such as 0x00 or 0x04.
    const char* text =
        "Only internal switching between handsets, if both are configured as \"DECT-to-DECT\" handsets ";
    // For bits 0x0A the 0x20 row is passed over and the 0x08 row ends the search, so 0x02 has no
    // say.
    for (const SwitchingText& row : kSwitchingTexts) {
      if (!(bits & row.bit)) continue;
      text = row.text;
      break;
    }
    ReportFile file = OpenSettings();
    file.Write(text);
    file.Write(clip_on_analog_lines == 1
                   ? "\nInternal clip & presentation is enabled on analogue lines \n \n"
                   : "\nInternal clip & presentation is disabled on analogue lines \n \n");
  }
  ReportSequencer();
}

void OnRingingCadence(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  wire::Reader in{answer.payload};
  const uint8_t mode = in.u8();
  std::string text = "unknown";
  // 'E' can come alone or with a length byte after it. Testing for the end first keeps a lone 'E'
  // from being shown with a length it did not bring. With a byte of 20 the text reads 20 * 10 ms,
  // which is 200 ms.
  if (mode == 'E' && in.empty()) {
    text = "Exchange (PBX) generated";
  } else if (mode == 'E') {
    text = Format("Exchange (PBX) generated - minimum ring length is %d * 10 ms", in.u8());
  } else if (mode == 'S') {
    text = "System generated";
  }
  OpenSettings().Print("Ringing cadence mode for analogue lines is: \"%s\"  \n \n", text.c_str());
}

void OnNtp(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t error = in.u8();
  const bool enabled = in.u8() == 1;
  const uint8_t zone = in.u8();
  const std::string server = TextAt(in, kLongestNtpServer);
  const std::string_view own_zone = in.text();
  // The run record is filled before the collection test, so it follows the answers even when no
  // report is being written.
  RunRecord& run = Run();
  run.ntp_enabled = !error && enabled;
  run.ntp_server = server;
  // Set here but not cleared: once an answer has named a host, a later one with an address leaves
  // the flag standing.
  if (NamesAHost(server)) run.ntp_server_by_name = true;
  if (!InCollectionRun()) return;
  std::string text = "NTP is disabled";
  if (error) {
    text = "Error in NTP configuration";
  } else if (enabled) {
    text = Format("NTP is enabled: \nNTP server : \"%s\" \nTime zone: \"%s\" ", server.c_str(),
                  TimeZoneName(zone, own_zone).c_str());
    // For an index such as 40 TimeZoneName has already put "Unknown" in the text. The warning is
    // given only while NTP is enabled and without error.
    if (zone > kOwnTimeZone) AddWarning("NTP is enable, but time zone seems out off range.");
  }
  OpenSettings().Print("%s \n\n", text.c_str());
}

// Writes one item and asks for the next, so it runs once for each answer, and run.phonebook_item
// holds the number expected next. With item 4 answered and more to come, the line of item 4 is
// written, phonebook_item becomes 5 and request 0x56 goes out for 5. The last item adds the blank
// line, closes the file and passes the chain on.
void OnPhonebook(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  wire::Reader in{answer.payload};
  in.skip(1);
  const bool more = in.u8() != 0;
  const uint8_t item = in.u8();
  const std::string_view value = in.text();
  RunRecord& run = Run();
  if (item < run.phonebook_item) return;  // written already: a second answer to a request asked again
  ReportFile file = OpenSettings();
  // Leaving before phonebook_item moves keeps this item expected, so a repeated answer can still
  // be written.
  if (!file) return;
  if (item == kLdapBindPasswordItem) {
    file.Write(WithText(kPhonebookLines[item], "*****"));
  } else if (item <= kLastPhonebookItem) {
    file.Write(WithText(kPhonebookLines[item], value));
  } else {
    LogMessage(kLogError, "Wrong DataTypes in get_phonebook_data %d", item);
  }
  // Also done after an item number beyond the table, so that the requests go on past it.
  run.phonebook_item = static_cast<uint8_t>(item + 1);
  if (more) return SendEmdRequest(SystemOptionsEvent, 0x56, Bytes{run.phonebook_item});
  file.Write("\n");
  file.Close();
  MarkStepIssued(kStepPhonebook);
  ReportSequencer();
}

void OnLanguage(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t error = in.u8();
  const std::string code = TextAt(in, kLongestLanguageCode);
  if (ReportFile file = OpenSettings()) {
    if (error) {
      file.Write("Error in Language setting for texts send to handset.\n\n");
    } else {
      // A code that is not in the table gives an empty name, so nothing follows the colon. The
      // std::string supplies the terminated text that %s needs, which a view does not promise.
      file.Print("Language setting for texts send to handset: %s \n\n",
                 std::string{LanguageName(code)}.c_str());
    }
  }
  ReportSequencer();
}

void OnHandsetSharing(const EmdMessage& answer) {
  FileGenTrace(5, " ", "Handset Sharing Settings rec. \n");
  wire::Reader in{answer.payload};
  const uint8_t most_handsets = in.u8();
  const uint8_t minutes = in.u8();
  const uint8_t hours = in.u8();
  const uint8_t bits = in.u8();
  if (ReportFile file = OpenSettings()) {
    file.Write("Handset sharing settings: \n");
    file.Print("Max number of simultaneous assigned handsets to one number: %d \n", most_handsets);
    file.Print("Timeout on simultaneous assigned handsets: %d minutes \n", minutes);
    file.Print("Timeout on a handset assigned to a number: %d hours \n", hours);
    WriteSharingOptions(file, bits);
    for (const char* prompt : kSharingPrompts) {
      // The answer may carry fewer texts than there are prompts. The end of the payload ends the
      // list, while an empty text within it still gets its line.
      if (in.empty()) break;
      file.Write(WithText(prompt, in.text()));
    }
    file.Write("\n\n");
  }
  ReportSequencer();
}

void OnLync(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  const uint8_t error = in.u8();
  const bool enabled = in.u8() != 0;
  const bool trusted = in.u8() != 0;
  ReportFile file = OpenSettings();
  if (!file) return;
  // With an error nothing is written, but the chain goes on. The trusted flag is shown only when
  // the service is enabled.
  if (error == 0) {
    file.Print("Lync/SfB is %s\n", enabled ? "enabled" : "disabled");
    if (enabled) {
      file.Print("DECT server is %s\n", trusted ? "running as Trusted server on the Microsoft Lync/SfB server"
                                                : "is using NTLM protocol (NOT trusted by Lync/SfB server)");
    }
    file.Write("\n\n");
  }
  // The file is still in scope here, so it has to be closed explicitly before the chain moves on.
  file.Close();
  ReportSequencer();
}

void OnVoiceEncryption(const EmdMessage& answer) {
  if (InCollectionRun()) {
    wire::Reader in{answer.payload};
    const uint8_t encryption = in.u8();
    const uint8_t authentication = in.u8();
    ReportFile file = OpenSettings();
    WriteVoiceEncryption(file, encryption);
    WriteAuthentication(file, authentication);
    // Comes from the configuration and not from the answer, with 1 as the default.
    file.Print("IWU pause digit multiplier is %d \n \n", ConfigGetInt("msf.pause_digit_multiplier", 1));
  }
  ReportSequencer();
}

void OnRpcCredentials(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  wire::Reader in{answer.payload};
  // A status other than 0 writes no line, yet the chain still goes on.
  const uint8_t status = in.u8();
  const std::string user = TextAt(in, kLongestRpcUser);
  // The password that follows is never shown.
  if (status == 0) OpenSettings().Print("XML-RPC username: '%s', password: ***** \n", user.c_str());
  ReportSequencer();
}

void OnRpcStatus(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  wire::Reader in{answer.payload};
  const uint8_t error = in.u8();
  const uint8_t enabled = in.u8();
  // Any value but 1 counts as disabled, and an error leaves the report without a line.
  if (error == 0) OpenSettings().Write(enabled == 1 ? "XML-RPC is enabled \n\n" : "XML-RPC is disabled \n\n");
  ReportSequencer();
}

void OnUpnp(const EmdMessage& answer) {
  if (!InCollectionRun()) return;
  const uint8_t enabled = wire::Reader{answer.payload}.u8();
  OpenSettings().Write(enabled == 1 ? "UPnP is enabled \n\n" : "UPnP is disabled \n\n");
  ReportSequencer();
}

}  // namespace filegen
