// Owning handles for oSIP's objects, and the readers and writers that keep its C strings and lists out of the
// handlers. A text that is absent reads as empty; names of headers and parameters match in any letter case.
#pragma once

#include <sys/time.h>  // oSIP's headers rely on it

#include <osip2/osip_dialog.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sip {

struct OsipDeleter {
  void operator()(osip_message_t* message) const { osip_message_free(message); }
  void operator()(osip_from_t* address) const { osip_from_free(address); }
  void operator()(osip_uri_t* uri) const { osip_uri_free(uri); }
  void operator()(osip_dialog_t* dialog) const;  // also ends the retransmission of its 200
};

using Message = std::unique_ptr<osip_message_t, OsipDeleter>;
using Address = std::unique_ptr<osip_from_t, OsipDeleter>;  // From, To, Contact, Route: all one type
using Uri = std::unique_ptr<osip_uri_t, OsipDeleter>;
using Dialog = std::unique_ptr<osip_dialog_t, OsipDeleter>;

struct SipHeader {
  std::string name;
  std::string value;
};
using SipHeaders = std::vector<SipHeader>;

inline constexpr char kSdpType[] = "application/sdp";

struct SipBody {
  std::string content_type;
  std::string content;
  SipHeaders headers;  // as a part of a multipart body
};

// Texts.

inline const char* Text(const char* text) { return text ? text : ""; }

// Replaces a string that oSIP owns. An empty text leaves it null.
void SetText(char*& field, std::string_view text);

// In double quotes, with quotes and backslashes escaped and line breaks dropped.
std::string Quoted(std::string_view text);
void AppendQuoted(std::string& text, std::string_view value);

// Without the surrounding quotes, if there are any. Escapes stay as they are.
std::string_view Unquoted(std::string_view text);

// What follows the first `marker` in `text`, in any letter case.
std::optional<std::string_view> TextAfter(std::string_view text, std::string_view marker);

// For logs: hides SRTP keys and the content of `password` elements.
std::string MaskSecrets(std::string_view text);
// Whether MaskSecrets would look for something to hide: most messages hold nothing, and need no copy.
bool HoldsSecrets(std::string_view text);

// Lists.

// The elements of a list, walked where they lie: the list must stay as it is until the walk ends.
template <typename T>
class ListElements {
 public:
  class Iterator {
   public:
    using value_type = T*;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    explicit Iterator(const __node_t* node) : node_(node) {}
    T* operator*() const { return static_cast<T*>(node_->element); }
    Iterator& operator++() {
      node_ = node_->next;
      return *this;
    }
    Iterator operator++(int) { return std::exchange(*this, Iterator{node_->next}); }
    bool operator==(const Iterator& other) const = default;

   private:
    const __node_t* node_ = nullptr;
  };

  explicit ListElements(const osip_list_t& list) : first_(list.node) {}
  Iterator begin() const { return Iterator{first_}; }
  Iterator end() const { return Iterator{}; }

 private:
  const __node_t* first_;
};

template <typename T>
ListElements<T> Elements(const osip_list_t& list) {
  return ListElements<T>{list};
}

template <typename T>
T* First(const osip_list_t& list) {
  return list.node ? static_cast<T*>(list.node->element) : nullptr;
}

// Of a list of parameters. One without a value is present and empty.
std::optional<std::string_view> Parameter(const osip_list_t& parameters, std::string_view name);
void AddParameter(osip_list_t& parameters, std::string_view name, std::string_view value = {});
void RemoveParameter(osip_list_t& parameters, std::string_view name);
void ClearParameters(osip_list_t& parameters);

// Of a list of addresses, such as a route set.
void ClearAddresses(osip_list_t& addresses);
void AppendAddresses(osip_list_t& to, const osip_list_t& from);

// Addresses and URIs. All of these take null; what does not parse gives null.

Uri NewUri(std::string_view scheme, std::string_view user, std::string_view host);
Address NewAddress(Uri uri);
Uri ParseUri(std::string_view text);
Address ParseAddress(std::string_view text);
Uri Clone(const osip_uri_t* uri);
Address Clone(const osip_from_t* address);
std::string ToString(const osip_uri_t* uri);
std::string ToString(const osip_from_t* address);
bool IsSipUri(const osip_uri_t* uri);  // "sip" or "sips"
std::string UriOf(const osip_from_t* address);
const char* UserOf(const osip_from_t* address);
const char* HostOf(const osip_from_t* address);
std::string_view TagOf(const osip_from_t* address);

// Messages.

Message Clone(const osip_message_t& message);
std::string Serialize(osip_message_t& message);  // empty when it is incomplete
// oSIP's text of the URI; nothing for the rare forms that are left to oSIP.
std::optional<std::string> SerializeUri(const osip_uri_t* uri);

// Prepares oSIP's parser and silences its complaints on the console.
void InitParser();

// Null when the text is no SIP message. Alert-Info, Call-Info and the two challenge headers, which oSIP
// mangles, can be read from the result with HeaderValues.
Message ParseMessage(std::string_view text);

inline bool IsRequest(const osip_message_t& message) { return message.status_code == 0; }
std::string_view MethodOf(const osip_message_t& message);  // of a response, the one in its CSeq
std::string CallIdOf(const osip_message_t& message);
std::string_view BranchOf(const osip_message_t& message);
std::string_view FirstLine(std::string_view text);
std::string_view ReasonPhrase(int code);  // the standard one

// Of the headers that oSIP has no field for. It splits most of them at their commas.
std::optional<std::string_view> Header(const osip_message_t& message, std::string_view name,
                                       std::string_view other_name = {});
std::vector<std::string_view> HeaderValues(const osip_message_t& message, std::string_view name);
void AddHeader(osip_message_t& message, std::string_view name, std::string_view value);
bool RemoveHeaders(osip_message_t& message, std::string_view name);  // whether there were any
std::string_view EventOf(const osip_message_t& message);
std::optional<int> ExpiresOf(const osip_message_t& message);

std::string_view BodyOf(const osip_message_t& message);    // its first part
std::string ContentTypeOf(const osip_message_t& message);  // with the parameters
bool IsContentType(const osip_content_type_t* content_type, std::string_view type_and_subtype);

// Does nothing unless both are given.
void SetBody(osip_message_t& message, std::string_view content_type, std::string_view content);

// "SIP INVITE response 486 Busy Here from:101 to:102 " and the text.
void SipLogMessage(const osip_message_t* message, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends a copy of each Via of `from`.
void CopyVias(const osip_message_t& from, osip_message_t& to);

// Dialogs. The first two give null when the messages do not make one.

Dialog NewDialogAsUac(const osip_message_t& response);
Dialog NewDialogAsUas(const osip_message_t& request, const osip_message_t& response);
uint32_t NextLocalCSeq(osip_dialog_t& dialog);
bool MatchesAsUac(const osip_dialog_t* dialog, const osip_message_t& response);
bool MatchesAsUas(const osip_dialog_t* dialog, const osip_message_t& request);

}  // namespace sip
