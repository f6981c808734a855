// The certificates of the server: imported from the upload folder, reset and cleared, and listed in pages
// of ten, as is a certificate chain.
#include <array>
#include <vector>

#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/file_upload.h"

namespace webmgr {
namespace {

constexpr uint8_t kReadCertificates_req = 0xB4, kCertificateList_cfm = 0xB5;
constexpr uint8_t kCertificateAction_req = 0xB6, kCertificateAction_cfm = 0xB7;
constexpr uint8_t kReadChain_req = 0xCC, kChain_cfm = 0xCD;

enum CertificateAction : uint8_t {
  kImportCa = 1,
  kRestoreDefault = 2,
  kClear = 3,
  kRemoveHost = 4,
  kImportHost = 5,
};

constexpr char kNoContact[] = "could not establish contact to server";
constexpr size_t kPage = 10;
constexpr size_t kListLimit = 150, kChainLimit = 75;

struct CertificateStore {
  std::vector<std::array<std::string, 4>> entries;
  size_t fields = 3;  // 3 for the list, 4 for a chain
  size_t limit = kListLimit;
  size_t position = 0;  // the first entry not yet shown
};

CertificateStore& Store() {
  static CertificateStore store;
  return store;
}

uint8_t pending_action = 0;

void Restart(size_t fields, size_t limit) {
  CertificateStore& store = Store();
  store.entries.clear();
  store.fields = fields;
  store.limit = limit;
  store.position = 0;
}

void WritePage() {
  CertificateStore& store = Store();
  const size_t left = store.entries.size() - std::min(store.position, store.entries.size());
  std::string& output = State().cgi.output;
  output = Format("{\"error\":\"none\", \"more\":\"%d\",\"cert\": [", left > kPage ? 1 : 0);
  const size_t shown = std::min(left, kPage);
  for (size_t i = 0; i < shown; ++i) {
    const auto& e = store.entries[store.position + i];
    if (i > 0) output += ',';
    if (store.fields == 3) {
      output += Format("{\"name\":\"%s\", \"organization\":\"%s\", \"fingerprint\":\"%s\"}", e[0].c_str(),
                       e[1].c_str(), e[2].c_str());
    } else {
      output += Format("{\"Subject\":\"%s\", \"Validity\":\"%s\", \"Fingerprint\":\"%s\", \"Issuer\":\"%s\"}",
                       e[0].c_str(), e[1].c_str(), e[2].c_str(), e[3].c_str());
    }
  }
  output += "]}";
  store.position += shown;
}

// The server puts its own notes in angle brackets, which it has escaped already; a certificate's own texts
// come as they stand.
std::string EntryText(const Payload& p, size_t& at) {
  constexpr std::string_view kNotes[] = {"&lt;Not Part Of Certificate&gt;",
                                         "&lt;Invalid or unsupported certificate&gt;"};
  const size_t start = at;
  std::string text = p.text(at, 195);
  for (std::string_view note : kNotes) {
    if (p.raw(start, note.size() + 1) == note) return std::string{note};
  }
  return text;
}

int ListCfm(uint8_t answer, const EmdFrame& message) {
  if (!Is(message, kSystemOptionsEvent, answer)) return CGI_CFM_NOT_MINE;
  CertificateStore& store = Store();
  const Payload p{message.payload};
  size_t at = 2;
  while (at < p.size() && store.entries.size() < store.limit) {
    auto& entry = store.entries.emplace_back();
    for (size_t i = 0; i < store.fields; ++i) entry[i] = EntryText(p, at);
  }
  if (store.entries.size() < store.limit && p.u8(1) == 1) return CGI_CFM_MORE;
  WritePage();
  return CGI_CFM_DONE;
}

int ActionReq(uint8_t action, ByteView extra = {}) {
  pending_action = action;
  wire::Writer out;
  out.u8(action).bytes(extra);
  if (SendEmd(kSystemOptionsEvent, kCertificateAction_req, out.view()) > 0) return CGI_REQ_SENT;
  State().cgi.output = ErrorText(kNoContact);
  return CGI_REQ_DONE;
}

int StartUpload(uint16_t type, const char* path) {
  return StartFileUpload(type, path) == 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

}  // namespace

int ImportCertificateReq() {
  pending_action = kImportCa;
  const uint8_t payload[] = {kImportCa};
  if (SendEmd(kSystemOptionsEvent, kCertificateAction_req, payload) <= 0) {
    State().cgi.output = ErrorText(kNoContact);
    return CGI_REQ_DONE;
  }
  // The answer to the action is not waited for: the upload's answers give the command's.
  return StartUpload(4, "/var/www/boa/html/upload/certificatefile");
}

int ImportHostchainCertificateReq() { return StartUpload(8, "/var/www/boa/html/upload/hostcertificatefile"); }
int ImportHostKeychainCertificateReq() {
  return StartUpload(9, "/var/www/boa/html/upload/hostkeycertificatefile");
}

int ImportHostCertificateReq() {
  wire::Writer extra;
  extra.u8(Byte(1)).text(ParamCut(2, 29));
  return ActionReq(kImportHost, extra.view());
}

int DefaultCertificateReq() { return ActionReq(kRestoreDefault); }
int ClearCertificateReq() { return ActionReq(kClear); }
int RemoveHostCertificateReq() { return ActionReq(kRemoveHost); }

int CertificateActionCfm(const EmdFrame& message) {
  if (!Is(message, kSystemOptionsEvent, kCertificateAction_cfm)) return CGI_CFM_NOT_MINE;
  const Payload p{message.payload};
  State().cgi.output = ErrorText(p.u8(0) == 0 && p.u8(1) == pending_action ? "none" : kNoContact);
  return CGI_CFM_DONE;
}

int GetCertificatesReq() {
  Restart(3, kListLimit);
  return SendEmd(kSystemOptionsEvent, kReadCertificates_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetCertificatesCfm(const EmdFrame& message) { return ListCfm(kCertificateList_cfm, message); }

int GetCertificateChainReq() {
  Restart(4, kChainLimit);
  wire::Writer out;
  out.text(ParamCut(1, 9));
  return SendEmd(kSystemOptionsEvent, kReadChain_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetCertificateChainCfm(const EmdFrame& message) { return ListCfm(kChain_cfm, message); }

int CertificatesMoreReq() {
  WritePage();
  return CGI_REQ_DONE;
}

}  // namespace webmgr
