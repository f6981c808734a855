// The printed menus: each is a box of rows, sent in pieces that stay below one reply's limit.
#include "lib/qsf/text.h"
#include "server/admin/console/console.h"

namespace console {
namespace {

constexpr size_t kMenuPieceLimit = 959;
constexpr std::array<size_t, 3> kStandardWidths{13, 12, 50};
constexpr char kDashedLine[] =
    "|-----------------------------------------------------------------------------|\n";
constexpr char kEmptyLine[] =
    "|                                                                             |\n";

std::string Cell(std::string_view text, size_t width) {
  std::string cell = FillHead(text);
  cell.resize(width, ' ');
  return cell;
}

// Gathers lines and sends them whenever the next would pass the limit; the first piece opens a new line.
class Pieces {
 public:
  explicit Pieces(const CmdModeInstance& instance) : instance_(instance) {}
  ~Pieces() { Flush(); }

  void Add(std::string_view line) {
    if (text_.size() + line.size() > kMenuPieceLimit) Flush();
    text_ += line;
  }

 private:
  void Flush() {
    if (text_.empty()) return;
    OutputText(instance_, text_);
    text_.clear();
  }

  const CmdModeInstance& instance_;
  std::string text_ = "\r\n";
};

// clang-format off
constexpr const char* kMainHead[] = {
    "| corvanix DECT server %s - Main menu                %-19s |\n",
    "| The circuit switched Digital Enhanced Cordless Telecommunication solution   |\n",
    "|(The commands in this interface will be subject to changes, without warnings)|\n",
};

constexpr MenuRow kMainRows[] = {
    {"Trace (log)",  "T [S|2|3|5]",  "Get last 250 Trace lines [Startup|Level 2/3/4/5]"},
    {"Config",       "C",            "enter Configuration menu"},
    {"User",         "U",            "show User on system"},
    {"Debug",        "D",            "enter Debug mode"},
    {"Trace Level",  "V [x]",        "Read or write Trace Message Level.  x is in HEX"},
    {"PP MsgClear",  "M [Dn opt1]",  "Clear msg/task/call list in handset"},
    {"Msg Group No", "G",            "test func for read & write PP Broadcast group no."},
    {"PPNVMEdit",    "N",            "test of PP Non Volatile Memory edit function"},
    {"ppStatus",     "S [DN,xx]",    "test of PPStatus, XX = number of data bytes."},
    {"PP Retry",     "R [DN]",       "PPRetryConfigReq"},
    {"pp HeartBeat", "H [DN][|off]", "PPHeartBeatConfigReq  (off is optional)"},
    {"pp HB respon", "P [DN]",       "PPHeartBeatRes"},
    {"Pause digits", "X [ON|OFF]",   "Normal(ON) or limit use of pause digit characters"},
    {"RTLS info",    "L [ON|OFF]",   "decode Location info received from handsets"},
    {"Analog card",  "A",            "enter Analogue card menu"},
    {"Boot",         "B",            "re-Boot system"},
    {"Okni test",    "Z",            "Okni message   Test menu"},
};

constexpr const char* kRebootHead[] = {
    "| corvanix DECT server %s  -  Sub menu for re-boot           corvanix |\n",
    kDashedLine,
    "| Do you want to reboot DECT Server %s system ?                             |\n",
    kEmptyLine,
};
constexpr MenuRow kRebootRows[] = {
    {"YES", "YES",     "Will force re-boot of system  (use CAPS)"},
    {"NO",  "any key", "Return to Main menu"},
};

constexpr const char* kDieHead[] = {
    "| corvanix DECT server %s  -  Sub menu for Die           corvanix |\n",
    kDashedLine,
    "| Do you want to make the system die?                                         |\n",
    kEmptyLine,
};
constexpr MenuRow kDieRows[] = {
    {"YES", "YES",     "Will force brutal re-boot of system  (use CAPS)"},
    {"NO",  "any key", "Return to Main menu"},
};

constexpr const char* kDisclaimer[] = {
    "+**************** TRACE MODE COMMAND FACILITY ********************************+\n",
    "| corvanix DECT server:          D I S C L A I M                           |\n",
    kEmptyLine,
    "| The commands of this interface carry no guarantee of giving the expected    |\n",
    "| result, and no written documentation of them exists.                        |\n",
    "| Using this interface disqualifies the user from service and support.        |\n",
    "| It is meant for skilled technicians trained on the product, who must still  |\n",
    "| be very careful: the interface can make the system malfunction or even      |\n",
    "| destroy it.                                                                 |\n",
    kEmptyLine,
    "|    C O N S I D E R   Y O U   S E L F   W A R N E D  -  B I G   T I M E      |\n",
    kClosingLine,
};

constexpr const char* kConfigurationHead[] = {
    "| corvanix DECT server %s - Configuration menu       %-19s |\n",
};
constexpr MenuRow kConfigurationRows[] = {
    {"W PP time",     "W[1/0]",       "0:Do NOT use Server %s time in PP"},
    {"",              "",             "1:Use Server %s time in PP (if supported)."},
    {"Get PP time",   "G",            "Read status of using system time in pp."},
    {"Old MSF Rel",   "O[0/1/ ]",     "0:Dis-/ 1:en-able convert to VXR1100 release codes"},
    {"BroadC grp No", "N[1/0/ ]",     "1:Dis-/ 0:en-able Collect Broadcast grp no from PP"},
    {"HO-MASK",       "F[1/0/]",      "0:read-/ 1:write. ex F 1 0x3f (data in hex)"},
    {"HO-INFO",       "I[1/0/]",      "0:read-/ 1:write. ex I 1 0x03 (data in hex)"},
    {"Auto restart",  "A[R/ON/OFF]",  "Automatic restart of system - Read Enable Disable"},
    {"RFP auto rst",  "B[R/ON/OFF]",  "Automatic timer restart of some/all RFPs"},
    {"RFP auto rst",  "C[R/ON/OFF]",  "Auto restart of RFPs after xx hour without calls"},
    {"Pause multi-",  "P[x]",         "P=Read, Px=Write, x[1-10], x is times to repeat"},
    {"plier",         "",             "pause digit received in outgoing number from PP"},
    {"PP/RFP TxPow",  "T[pp rr]",     "TX power for PP & RFP   ex. T 50 50"},
    {"Edit user",     "",             ""},
    {"via RS232",     "R [0,1, ]",    "1: Enable, other values: disable, no value: Read"},
    {"traceMessage",  "M [R/0..5]",   "Set limit for TraceMessageInd events on Master"},
    {"",              "",             "RS232 port (to limit the traffic)"},
    {"Codedmessage",  "E [R/0.1]",    "Dis- or En- able PPCallActionInd events to Master"},
    {"",              "",             "RS232 port (to limit the traffic)"},
    {"Intern switch", "S",            "Set internal switching level"},
    {"Manu HS data",  "Y[L|H id id]", "Ad line to HS or Dn to line  (Handset sharing)"},
    {"Fast release",  "X [0|1| ]",    "Fast release on outgoing PPStatus from PP"},
    {"Acoustic-",     "D [0|1|2]",    "Read|Enable|Disable acoustic feedback to handsets"},
    {"feedback",      "",             "when calls are released."},
    {"Quit",          "Q",            ""},
};

constexpr const char* kDebugHead[] = {
    "| corvanix DECT server %s - Sub menu for debug       %-19s |\n",
};
constexpr MenuRow kDebugRows[] = {
    {"RFP Led stat",  "D",              "Show counters for RFP diodes"},
    {"Create users",  "C xx yy",        "C xx yy, create xx test users from PPID=yy"},
    {"User data",     "U [ppid]",       "Display data for one PP (ppid in decimal)"},
    {"Erase user",    "E yy zz",        "Erase data for 1st zz PPs found above PPID= yy"},
    {"TAP Generator", "G [C|R|A]",      "Clear/Read/Add DN,CBN"},
    {"Kill filegen",  "K",              "Kill/Reset System logs & e-mail file generator"},
    {"PP Detach",     "Z [ppid]",       "Mark PP with ppid (dec) as detached."},
    {"Sneak Event",   "M [data]",       "Data (hex) is event, length & data bytes"},
    {"Jail RFP",      "J [nn]",         "Jail RFP (nn: RFP number in decimal)"},
    {"Enable RFP",    "H [nn][ON|OFF]", "En-/dis-able RFP port (nn: RFP number )"},
    {"Power RFP",     "P [nn]",         "Power re-boot RFP (nn: RFP number in decimal)"},
    {"RFP L2 stat",   "R",              "Reset RFP L2 statstics (frame errors)"},
    {"System Stat.",  "S",              "Write some System statistics [ppm]"},
    {"MSF trace",     "F [on|off]",     "Get trace messages for MSF events"},
    {"RS232 log",     "T [B|E]",        "Begin or End logging characters Tx/Rx on RS232"},
    {"many emaiLs",   "L [xx]",         "xx is number of e-mails a day, max 72"},
    {"TAP Max load",  "X [xx]",         "max simultaneous MSF from TAP interface driver"},
    {"Avail. PP",     "B",              "Broadcast to all PPs 'AskPPStatusPresentInd'"},
    {"Quit",          "Q",              "Return to Main menu"},
};

constexpr const char* kGroupNumberHead[] = {
    "| corvanix DECT server %s   -   Sub menu for editing group numbers in PP |\n",
    "| Set trace level to 2 or higher                                              |\n",
};
constexpr MenuRow kGroupNumberRows[] = {
    {"Config DN",     "D nn",       "configure local number (DN)"},
    {"Config Grp No", "N xx xx xx", "configure data set for writing group no into PP"},
    {"View config",   "V",          "view configured group number data set"},
    {"Estab. conn.",  "E",          "Establish a connection to PP"},
    {"",              "",           "You need a connection before Read or Write !!!"},
    {"Read Grp No",   "R",          "Read group number setting in PP"},
    {"Write Grp No",  "W",          "Write group numbers into into PP"},
    {"Close connect", "C",          "Close (release) connection to PP"},
    {"",              "",           ""},
    {"Quit",          "Q",          "Quit sub- menu and return to Main menu"},
};

constexpr const char* kNvmEditHead[] = {
    "| corvanix DECT server %s   -   Sub menu Editing PP Non Volatile Memory  |\n",
    "| Set trace level to 2 or higher                                              |\n",
    kDashedLine,
    "| Use 'E' command to make a connection setup, before trying to edit Non Vola- |\n",
    "| tile Memory data in PP. Use 'C' command to release the connection           |\n",
};
constexpr MenuRow kNvmEditRows[] = {
    {"DN-Local no.",  "D [xxxx]", "Set local number"},
    {"Element type",  "T [xx]",   "5:One broadcast group number. 6:All broadcast gr."},
    {"Element No.",   "N [xx]",   "Element number (First element has number zero)"},
    {"Action",        "A [xx]",   "7:Write to PP.  8:Read from PP"},
    {"Optional data", "O [xx]",   "number of optional bytes"},
    {"View setup",    "V",        "Show DN, Action, Element type & number"},
    {"Send Setup",    "E",        "Establish a connection to PP"},
    {"Send PpNvmEd.", "S",        "Send PPNVMEditDataReq"},
    {"Send Release",  "C",        "Close connection to PP"},
    {"Quit",          "Q",        ""},
};

constexpr const char* kAnalogHead[] = {
    "| corvanix DECT server %s  -  Sub menu for analogue card     corvanix |\n",
};
constexpr MenuRow kAnalogRows[] = {
    {"Clip and",     "E[x]",       "x=0 only use PBX generated clip if available."},
    {"Presentation", "",           "x=1 show internal clip and presentation if pos-"},
    {"",             "",           "sible and use PBX generated clip if available."},
    {"read AB",      "A",          "Read analog settings and internal clip setting"},
    {"write AB",     "W[no][val]", "write analog setting"},
    {"Clip type",    "S[ct]",      "ct=1 : FSK_BELCORE_CLIP"},
    {"",             "",           "ct=2 : DTMF_CLIP"},
    {"",             "",           "ct=3 : FSK_V23_CLIP"},
    {"Default",      "X",          "Factory ab settings"},
    {"FSK RX gain",  "F[gain]",    "Set receiver gain for FSK clip (-24<gain<+12)"},
    {"DTMF RX gain", "M[gain]",    "Set receiver gain for DTMF clip(-24<gain<+12)"},
    {"test mode",    "T[][][][]",  "[shelf][card][ch][value]"},
    {"",             "",           "value=1: test dial tone value=2: test busy tone"},
    {"Quit",         "Q",          ""},
};

constexpr const char* kOkniHead[] = {
    "| corvanix DECT server %s  -  Sub menu for Okni test         corvanix |\n",
};
constexpr MenuRow kOkniRows[] = {
    {"DN-Local no.",  "N [0-9,xxx]", "Set local number one of nine messages"},
    {"config data",   "D [0-9,xxx]", "configure data in one of nine messages"},
    {"View message",  "V",           "Show message DNs and data strings"},
    {"",              "",            ""},
    {"Send Setup",    "S [DN]",      "Send MesSetupReq to Handset (DN)"},
    {"Send Facility", "M [0-9]",     "Send MesFacilityReq with data string to Handset"},
    {"Send Release",  "R [DN]",      "Send MesReleaseReq to Handset (DN) Normal release"},
    {"Send Release",  "F [DN]",      "Send MesReleaseReq to Handset (DN) Fast release"},
    {"",              "",            ""},
    {"Okni  decode",  "A [on|off]",  "Enable/disable decoder on Okni message"},
    {"Quit",          "Q",           "Quit sub-menu & save configured messages"},
};
// clang-format on

constexpr char kGroupNumberColumns[] =
    "+-- Command ---+-- Syntax ---+-- Description----------------------------------+\n";
constexpr char kDebugColumns[] =
    "+-- Command --+-- Syntax ----+-- Description ---------------------------------+\n";

}  // namespace

std::string FillHead(std::string_view pattern) {
  std::string label = Console().product_label;
  if (label.size() < 19) label.resize(19, ' ');
  return ReplaceAll(ReplaceAll(pattern, "%-19s", label), "%s", ModelWord());
}

void PrintBox(const CmdModeInstance& instance, const MenuBox& box) {
  Pieces pieces{instance};
  pieces.Add(kStarLine);
  for (const char* head : box.head) pieces.Add(FillHead(head));
  pieces.Add(box.columns);
  for (const MenuRow& row : box.rows) {
    pieces.Add("|" + Cell(row.label, box.widths[0]) + "|" + Cell(row.syntax, box.widths[1]) + "|" +
               Cell(row.description, box.widths[2]) + "|\n");
  }
  pieces.Add(box.closing);
}

void CmdModeMainMenu(const CmdModeInstance& instance) {
  CmdModeReadCpuCardKind();
  PrintBox(instance, {kMainHead, kStandardColumns, kStandardWidths, kMainRows, kClosingLine});
}

void CmdModeDisclaimer(const CmdModeInstance& instance) {
  Pieces pieces{instance};
  for (const char* line : kDisclaimer) pieces.Add(line);
}

void CmdModeRebootMenu(const CmdModeInstance& instance) {
  PrintBox(instance, {kRebootHead, kStandardColumns, kStandardWidths, kRebootRows, kClosingLine});
}

void CmdModeDieMenu(const CmdModeInstance& instance) {
  PrintBox(instance, {kDieHead, kStandardColumns, kStandardWidths, kDieRows, kClosingLine});
}

void CmdModeConfigurationMenu(const CmdModeInstance& instance) {
  PrintBox(instance,
           {kConfigurationHead, kStandardColumns, kStandardWidths, kConfigurationRows, kClosingLine});
}

void CmdModeDebugMenu(const CmdModeInstance& instance) {
  PrintBox(instance, {kDebugHead, kDebugColumns, {13, 14, 48}, kDebugRows, kClosingLine});
}

void CmdModeGroupNumberMenu(const CmdModeInstance& instance) {
  PrintBox(instance,
           {kGroupNumberHead, kGroupNumberColumns, {14, 13, 48}, kGroupNumberRows, kTestReleaseLine});
}

void CmdModeNvmEditMenu(const CmdModeInstance& instance) {
  PrintBox(instance, {kNvmEditHead, kStandardColumns, kStandardWidths, kNvmEditRows, kTestReleaseLine});
}

void CmdModeAnalogSubMenu(const CmdModeInstance& instance) {
  PrintBox(instance, {kAnalogHead, kStandardColumns, kStandardWidths, kAnalogRows, kTestReleaseLine});
}

void CmdModeOkniTestMenu(const CmdModeInstance& instance) {
  PrintBox(instance, {kOkniHead, kStandardColumns, kStandardWidths, kOkniRows, kTestReleaseLine});
}

}  // namespace console
