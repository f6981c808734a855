// The installation's company information and e-mail configuration: kept for the file names and the mail,
// and written into the system configuration file.
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kSystemConfiguration[] = "/tmp/em_sys_conf";

struct Installation {
  CompanyInfo company;
  std::string direct_phone, direct_email, company_phone, company_fax;
  EmailSettings email;
} installation;

// A text of at most `size` bytes with its NUL; an empty one when the answer has run out.
std::string NextText(wire::Reader& in, size_t size) {
  if (in.empty()) return "";
  std::string text{in.text()};
  if (text.size() > size - 1) text.resize(size - 1);
  return text;
}

bool CompanyConfigured(const CompanyInfo& company) {
  return !company.name.empty() && !company.address.empty() && company.name != "Company name" &&
         company.address != "Address";
}

std::string IntervalText(uint8_t code) {
  switch (code) {
    case 0: return "Function is disabled ";
    case 1: return "Every day ";
    case 250: return "Every 10 minutes (OxFA)";
    case 251: return "Every 20 minutes (OxFB)";
    case 252: return "Every hour (OxFC)";
    case 253: return "Every 3 hours (0xFD)";
    case 254: return "Every 6 hours (0xFE)";
    case 255: return "Every 12 hours (0xFF)";
    default: return Format("Every %d days ", code);
  }
}

void RefuseEmailRun() {
  SuspendTimer(State().supervision);
  SendAdminReply(3, 0);
  LogMessage(kLogWarning, "You must configure Company name and address \n");
  FileGenTrace(2, " ", "You must configure Company name and address \n");
  ClearRequester();
  ResetRunData();
  CleanUpReportFiles();
  ReportSequencer();
}

void WriteCompanySection() {
  const Installation& i = installation;
  const CompanyInfo& c = i.company;
  ReportFile file{kSystemConfiguration};
  if (!file)
    return FileGenTrace(2, " ", "%s %d Can not open %s\n", "file_gen_setting", __LINE__,
                        kSystemConfiguration);
  file.Write("----Company Information---\n");
  file.Print("Company name             :%s\n", c.name.c_str());
  file.Print("Address                  :%s\n", c.address.c_str());
  file.Print("Zip                      :%s\n", c.zip.c_str());
  file.Print("City                     :%s\n", c.city.c_str());
  file.Print("State                    :%s\n", c.state.c_str());
  file.Print("Country                  :%s\n\n", c.country.c_str());
  file.Print("Contact person           :%s\n", c.contact.c_str());
  file.Print("Direct phone number      :%s\n", i.direct_phone.c_str());
  file.Print("Direct email address     :%s\n", i.direct_email.c_str());
  file.Print("Company phone number     :%s\n", i.company_phone.c_str());
  file.Print("Company fax number       :%s\n", i.company_fax.c_str());
  file.Write("\n\n");
}

void HeadOtherFiles() {
  for (const char* path : {"/tmp/em_restart_data", "/tmp/em_gain_data", "/tmp/em_statistics",
                           "/tmp/trace_start_up", "/tmp/level_2_trace", "/tmp/level_3_trace",
                           "/tmp/level_4_trace", "/tmp/level_5_trace", "/tmp/warnings", "/tmp/read_me"}) {
    ReportFile file{path};
    file.Print("Company name :%s\n", installation.company.name.c_str());
    file.Print("Address      :%s\n", installation.company.address.c_str());
  }
}

void WriteEmailSection() {
  const EmailSettings& e = installation.email;
  ReportFile file{kSystemConfiguration};
  if (!file) return CannotOpenFile();
  file.Write("---Email Configuration---\n");
  file.Print("Automatic e-mail sending :%s\n", IntervalText(e.interval).c_str());
  file.Print("SMTP_address             :%s\n", e.server.c_str());
  file.Print("SMTP port . . . . . . . .:%d\n", e.port);
  file.Print("SMTP user                :%s\n", e.user.c_str());
  file.Print("SMTP password            :%s\n", e.password == "none" ? "none" : "******");
  file.Print("Reply address . . . . . .:%s\n", e.reply_to.c_str());
  file.Print("Reciepient address       :%s\n", e.recipient.c_str());
  file.Print("1. cc-address            :%s\n", e.cc1.c_str());
  file.Print("2. cc-address            :%s\n", e.cc2.c_str());
  file.Print("3. cc-address            :%s\n", e.cc3.c_str());
  file.Write("\n");
}

}  // namespace

const EmailSettings& Email() { return installation.email; }
const CompanyInfo& Company() { return installation.company; }

void OnCompanyInformation(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  Installation& i = installation;
  CompanyInfo& c = i.company;
  c.name = NextText(in, 50);
  c.address = NextText(in, 50);
  c.zip = NextText(in, 8);
  c.city = NextText(in, 50);
  c.state = NextText(in, 50);
  c.country = NextText(in, 50);
  c.contact = NextText(in, 50);
  i.direct_phone = NextText(in, 50);
  i.direct_email = NextText(in, 50);
  i.company_phone = NextText(in, 50);
  i.company_fax = NextText(in, 50);
  if (Run().email_run && !CompanyConfigured(c)) return RefuseEmailRun();
  MakeFilePrefix();
  if (InCollectionRun()) WriteCompanySection();
  HeadOtherFiles();
  ReportSequencer();
}

void OnEmailSettings(const EmdMessage& answer) {
  wire::Reader in{answer.payload};
  EmailSettings& e = installation.email;
  e = {};
  e.interval = in.u8();
  e.port = in.le16();
  for (std::string* text :
       {&e.server, &e.user, &e.reply_to, &e.recipient, &e.cc1, &e.cc2, &e.cc3, &e.password})
    *text = NextText(in, 50);
  if (InCollectionRun()) WriteEmailSection();
  ReportSequencer();
}

}  // namespace filegen
