// The mail of an e-mail report run: the summary of the statistics and the report files, through the mail
// sender, which gets the SMTP password in its environment and never in its arguments.
#include <cstdlib>

#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/file.h"
#include "lib/qsf/spawn.h"
#include "lib/qsf/text.h"

namespace filegen {
namespace {

constexpr char kPasswordVariable[] = "SMTP_USER_PASS";
constexpr uint8_t kSmallSystem = 4;
constexpr uint32_t kRatedConnections = 500;

bool SmallSystem() { return SystemTypeOfShelf1() == kSmallSystem; }

std::string Subject() {
  std::string subject = Format(SmallSystem() ? "VXR1700 - %o - %s" : "VXR5400 - %o - %s", State().ari * 4,
                               Company().name.c_str());
  if (subject.size() > 255) subject.resize(255);
  return Latin1ToUtf8(subject, 512);
}

std::string Summary() {
  const SystemTotals& totals = Run().totals;
  const uint32_t completed = totals.handovers_completed;
  const uint32_t cancelled = totals.handovers_cancelled;
  const uint32_t radio = totals.voice_calls + completed;
  const uint32_t dropped = totals.dropped_incoming + totals.dropped_outgoing;
  const double cancel_rate = cancelled + completed ? cancelled * 100.0 / (cancelled + completed) : 0;
  const double drop_rate = radio ? dropped * 100.0 / radio : 0;
  if (radio <= kRatedConnections) {
    return Format(
        "Completed HO: %d \nCancelled HO: %d \nCancelled HO Rate: ----- \n\nTotal number of suppl service "
        "calls "
        "(MSF): %d \n\nTotal number of voice calls  . . . . . . : %d \nNumber of voice related radio "
        "connections: "
        "%d \nDropped voice call connections . . . . . : %d \nDropped voice connection Rate  . . . . . : "
        "---- \n",
        completed, cancelled, totals.msf_calls, totals.voice_calls, radio, dropped);
  }
  return Format(
             "Completed HO: %d \nCancelled HO: %d \nCancelled HO Rate: %4.1f %% \n\nTotal number of suppl "
             "service "
             "calls (MSF): %d \n\nTotal number of voice calls  . . . . . . : %d \nNumber of voice related "
             "radio "
             "connections: %d \nDropped voice call connections . . . . . : %d \n",
             completed, cancelled, cancel_rate, totals.msf_calls, totals.voice_calls, radio, dropped) +
         Format(drop_rate < 0.004 ? "Dropped voice connection Rate  . . . . . : %4.3f %% "
                                  : "Dropped voice connection Rate  . . . . . : %4.2f %% ",
                drop_rate);
}

std::string Body() {
  const CompanyInfo& company = Company();
  std::string body = Format("corvanix wireless server %d Status mail from: ARI: %o \n",
                            SmallSystem() ? 1700 : 5400, State().ari * 4);
  for (const std::string* line : {&company.name, &company.address, &company.zip, &company.city}) {
    body += *line + " \n";
  }
  if (!company.state.empty()) body += company.state + " \n";
  if (company.state.empty() || !company.country.empty()) body += company.country + " \n";
  body += Format("Contact: %s \n\n", company.contact.c_str());
  const std::string report_time =
      Format("Report time (y-m-d h:m:s): %s ", FormatLocalTime("%FT%T", GetTime()).c_str());
  const std::string since = Format("\nStatistics since . . . . : %s \n", Run().totals.reset_time.c_str());
  body += Format("%s %s \n%s \n", report_time.c_str(), since.c_str(), Summary().c_str());
  if (!Run().missing.empty()) {
    body += "\nThis report is incomplete; see Warnings.txt. Missing: ";
    for (size_t i = 0; i < Run().missing.size(); ++i) body += (i ? ", " : "") + Run().missing[i];
    body += " \n";
  }
  return Latin1ToUtf8(body, 2048);
}

std::string CopyList() {
  std::string list;
  for (const std::string* cc : {&Email().cc1, &Email().cc2, &Email().cc3}) {
    if (cc->empty()) continue;
    if (!list.empty()) list += ",";
    list += *cc;
  }
  return list;
}

}  // namespace

Arguments MailArguments(const std::string& subject, const std::string& body) {
  const EmailSettings& email = Email();
  Arguments arguments{"-smtp", email.server,   "-port", std::to_string(email.port),
                      "-f",    email.reply_to, "-t",    email.recipient};
  const std::string copies = CopyList();
  if (copies.empty()) {
    arguments.push_back("+cc");
  } else {
    arguments.insert(arguments.end(), {"-cc", copies});
  }
  arguments.insert(arguments.end(), {"+bc", "-sub", subject});
  for (const ReportFileRow& row : ReportFileTable()) {
    if (row.mailed && FileExists(row.report))
      arguments.insert(arguments.end(), {"-attach", Format("%s,%s", row.report, row.mime)});
  }
  if (email.user != "none") arguments.insert(arguments.end(), {"-auth-login", "-ehlo", "-user", email.user});
  arguments.insert(arguments.end(), {"-M", body});
  return arguments;
}

void SendReportMail() {
  const Arguments arguments = MailArguments(Subject(), Body());
  const bool authenticates = Email().user != "none";
  if (authenticates) setenv(kPasswordVariable, Email().password.c_str(), 1);
  const int status = SpawnCmd("mailsend", arguments, Wait::kYes);
  if (authenticates) unsetenv(kPasswordVariable);
  LogMessage(kLogInfo, "E-mail sent (system return code %d.)\n", status);
  FileGenTrace(2, " ", "E-mail sent (system return code %d.)\n", status);
  if (status == 0) {
    SendAdminReply(0, 0);
  } else {
    SendAdminReply(1, static_cast<uint32_t>(status));
  }
  ResetRunData();
  CleanUpReportFiles();
  FreePpRecords();
}

}  // namespace filegen
