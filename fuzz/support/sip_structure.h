// Every field of a parsed message as one text, so that two parses of a message can be compared whole.
#pragma once

#include <string>

#include "server/sip/message.h"

namespace fuzz {
namespace sip_fields {

// Null and empty stay distinct: a null port gives port=null, an empty one port="". The value is
// read as a C string, so it ends at its first NUL.
inline void Field(std::string& out, const char* name, const char* value) {
  out += name;
  if (value) {
    out += "=\"";
    out += value;
    out += '"';
  } else {
    out += "=null";
  }
  out += ' ';
}

// Nodes are written in list order, so the same parameters in another order give another text. A
// bare lr parameter comes out as params[n="lr" v=null ] and an empty list as params[] with nothing
// inside. The cast fits URI parameters, URI headers and header parameters alike, since osip keeps
// them all as gname and gvalue pairs.
inline void Params(std::string& out, const char* name, const osip_list_t& list) {
  out += name;
  out += "[";
  for (const __node_t* node = list.node; node; node = node->next) {
    const auto* param = static_cast<const osip_uri_param_t*>(node->element);
    Field(out, "n", param->gname);
    Field(out, "v", param->gvalue);
  }
  out += "] ";
}

// A null URI is written as such and not skipped, so that it differs from a URI whose fields are
// all null.
inline void Uri(std::string& out, const osip_uri_t* uri) {
  if (!uri) {
    out += "uri=null ";
    return;
  }
  out += "uri{";
  Field(out, "scheme", uri->scheme);
  Field(out, "user", uri->username);
  Field(out, "password", uri->password);
  Field(out, "host", uri->host);
  Field(out, "port", uri->port);
  Params(out, "params", uri->url_params);
  Params(out, "headers", uri->url_headers);
  // For schemes other than sip and sips, osip keeps the rest of the URI here unsplit, and host and
  // user stay null.
  Field(out, "string", uri->string);
  out += "} ";
}

// Serves From, To, Contact, Route and Record-Route, which share one struct in osip. The URI may be
// null in an address that exists: for a Contact of * osip sets only the display name, which gives
// address{display="*" uri=null params[] }.
inline void Address(std::string& out, const osip_from_t* address) {
  if (!address) {
    out += "address=null ";
    return;
  }
  out += "address{";
  Field(out, "display", address->displayname);
  Uri(out, address->url);
  Params(out, "params", address->gen_params);
  out += "} ";
}

// T must be named by the caller, as the list holds untyped pointers. A T that the printer does not
// take fails to compile, but nothing checks that it is what the list really holds. The printer
// gets the element pointer as stored.
template <typename T, typename F>
void List(std::string& out, const char* name, const osip_list_t& list, F each) {
  out += name;
  out += ": ";
  // The stored count goes in beside the walked nodes, so a count that disagrees with the chain
  // shows in the text. An empty list of routes reads routes: 0() and a line end.
  out += std::to_string(list.nb_elt);
  out += "(";
  for (const __node_t* node = list.node; node; node = node->next)
    each(out, static_cast<const T*>(node->element));
  out += ")\n";
}

// Also prints the entries of Accept, which osip keeps in the same struct. Null occurs for a
// message or body part without a Content-Type.
inline void ContentType(std::string& out, const osip_content_type_t* type) {
  if (!type) {
    out += "type=null ";
    return;
  }
  out += "type{";
  Field(out, "type", type->type);
  Field(out, "subtype", type->subtype);
  Params(out, "params", type->gen_params);
  out += "} ";
}

// The value is compared as text, not as a number: a Content-Length of 007 differs from 7.
inline void Value(std::string& out, const osip_content_length_t* value) {
  if (!value) {
    out += "null ";
    return;
  }
  Field(out, "value", value->value);
}

// Unlike the printers above, this one and those below it do not test their pointer for null, so
// they are for list elements, not for optional single headers.
inline void Element(std::string& out, const osip_call_info_t* info) {
  Field(out, "element", info->element);
  Params(out, "params", info->gen_params);
}

inline void Encoding(std::string& out, const osip_accept_encoding_t* encoding) {
  Field(out, "element", encoding->element);
  Params(out, "params", encoding->gen_params);
}

// Serves both WWW-Authenticate and Proxy-Authenticate. Parameters absent from the challenge appear
// as null, so a parameter lost in one of two parses shows.
inline void Challenge(std::string& out, const osip_www_authenticate_t* c) {
  out += "{";
  Field(out, "auth_type", c->auth_type);
  Field(out, "realm", c->realm);
  Field(out, "domain", c->domain);
  Field(out, "nonce", c->nonce);
  Field(out, "opaque", c->opaque);
  Field(out, "stale", c->stale);
  Field(out, "algorithm", c->algorithm);
  Field(out, "qop", c->qop_options);
  Field(out, "version", c->version);
  Field(out, "targetname", c->targetname);
  Field(out, "gssapi", c->gssapi_data);
  Field(out, "auth_param", c->auth_param);
  out += "} ";
}

inline void Credentials(std::string& out, const osip_authorization_t* c) {
  out += "{";
  Field(out, "auth_type", c->auth_type);
  Field(out, "username", c->username);
  Field(out, "realm", c->realm);
  Field(out, "nonce", c->nonce);
  Field(out, "uri", c->uri);
  Field(out, "response", c->response);
  Field(out, "digest", c->digest);
  Field(out, "algorithm", c->algorithm);
  Field(out, "cnonce", c->cnonce);
  Field(out, "opaque", c->opaque);
  Field(out, "qop", c->message_qop);
  Field(out, "nc", c->nonce_count);
  Field(out, "version", c->version);
  Field(out, "targetname", c->targetname);
  Field(out, "gssapi", c->gssapi_data);
  Field(out, "crand", c->crand);
  Field(out, "cnum", c->cnum);
  Field(out, "auth_param", c->auth_param);
  out += "} ";
}

inline void AuthInfo(std::string& out, const osip_authentication_info_t* c) {
  out += "{";
  Field(out, "auth_type", c->auth_type);
  Field(out, "nextnonce", c->nextnonce);
  Field(out, "qop", c->qop_options);
  Field(out, "rspauth", c->rspauth);
  Field(out, "cnonce", c->cnonce);
  Field(out, "nc", c->nonce_count);
  Field(out, "snum", c->snum);
  Field(out, "srand", c->srand);
  Field(out, "realm", c->realm);
  Field(out, "targetname", c->targetname);
  Field(out, "opaque", c->opaque);
  out += "} ";
}

}  // namespace sip_fields

// Fields go out in a fixed order under fixed labels, so the first difference between two texts
// points to the field that differs. A header field added to the message type has to be added here
// too, or a difference in it goes unnoticed.
inline std::string SipStructure(const osip_message_t& m) {
  using namespace sip_fields;
  std::string out;
  Field(out, "version", m.sip_version);
  Uri(out, m.req_uri);
  Field(out, "method", m.sip_method);
  // Requests and responses share this start: a request has a method and URI with status 0, a
  // response has a status and reason with method and URI null.
  out += "status=" + std::to_string(m.status_code) + ' ';
  Field(out, "reason", m.reason_phrase);
  out += '\n';
  List<osip_accept_t>(out, "accepts", m.accepts, ContentType);
  List<osip_accept_encoding_t>(out, "accept_encodings", m.accept_encodings, Encoding);
  List<osip_accept_language_t>(out, "accept_languages", m.accept_languages, Encoding);
  List<osip_call_info_t>(out, "alert_infos", m.alert_infos, Element);
  List<osip_allow_t>(out, "allows", m.allows, Value);
  List<osip_authentication_info_t>(out, "authentication_infos", m.authentication_infos, AuthInfo);
  List<osip_authorization_t>(out, "authorizations", m.authorizations, Credentials);
  out += "call_id: ";
  if (m.call_id) {
    Field(out, "number", m.call_id->number);
    Field(out, "host", m.call_id->host);
  } else {
    out += "null";
  }
  out += '\n';
  List<osip_call_info_t>(out, "call_infos", m.call_infos, Element);
  List<osip_contact_t>(out, "contacts", m.contacts, Address);
  List<osip_content_encoding_t>(out, "content_encodings", m.content_encodings, Value);
  out += "content_length: ";
  Value(out, m.content_length);
  // The printers for single headers write no line end, while List does, so the label after a
  // single header brings its own.
  out += "\ncontent_type: ";
  ContentType(out, m.content_type);
  out += "\ncseq: ";
  if (m.cseq) {
    Field(out, "method", m.cseq->method);
    Field(out, "number", m.cseq->number);
  } else {
    out += "null";
  }
  out += '\n';
  List<osip_error_info_t>(out, "error_infos", m.error_infos, Element);
  out += "from: ";
  Address(out, m.from);
  out += "\nmime_version: ";
  Value(out, m.mime_version);
  out += '\n';
  List<osip_proxy_authenticate_t>(out, "proxy_authenticates", m.proxy_authenticates, Challenge);
  List<osip_proxy_authentication_info_t>(out, "proxy_authentication_infos", m.proxy_authentication_infos,
                                         AuthInfo);
  List<osip_proxy_authorization_t>(out, "proxy_authorizations", m.proxy_authorizations, Credentials);
  List<osip_record_route_t>(out, "record_routes", m.record_routes, Address);
  List<osip_route_t>(out, "routes", m.routes, Address);
  out += "to: ";
  Address(out, m.to);
  out += '\n';
  // Via order carries meaning, as responses travel back along it, and the list walk keeps it.
  List<osip_via_t>(out, "vias", m.vias, [](std::string& o, const osip_via_t* via) {
    o += "{";
    Field(o, "version", via->version);
    Field(o, "protocol", via->protocol);
    Field(o, "host", via->host);
    Field(o, "port", via->port);
    Field(o, "comment", via->comment);
    Params(o, "params", via->via_params);
    o += "} ";
  });
  List<osip_www_authenticate_t>(out, "www_authenticates", m.www_authenticates, Challenge);
  // These are the headers for which osip has no list of its own, kept as plain name and value
  // pairs.
  List<osip_header_t>(out, "headers", m.headers, [](std::string& o, const osip_header_t* h) {
    Field(o, "n", h->hname);
    Field(o, "v", h->hvalue);
    o += "| ";
  });
  List<osip_body_t>(out, "bodies", m.bodies, [](std::string& o, const osip_body_t* b) {
    // The length precedes the body because the body is raw bytes, which may themselves hold
    // quotes, braces or line ends.
    o += "{length=" + std::to_string(b->length) + ' ';
    // Copied by length and not through Field, so bytes after a NUL in the body are compared as
    // well.
    o += "body=\"" + (b->body ? std::string(b->body, b->length) : std::string("null")) + "\" ";
    // Here the list is behind a pointer, unlike the lists of the message itself, so it can be null
    // as well as empty, and the two are written differently.
    if (b->headers) {
      List<osip_header_t>(o, "headers", *b->headers, [](std::string& o2, const osip_header_t* h) {
        Field(o2, "n", h->hname);
        Field(o2, "v", h->hvalue);
      });
    } else {
      o += "headers=null ";
    }
    ContentType(o, b->content_type);
    o += "} ";
  });
  // The message's own state counts too: two messages with equal headers still differ if their
  // property flags do, or if only one holds its raw text.
  out += "property=" + std::to_string(m.message_property) + ' ';
  out += "message=" + (m.message ? std::string(m.message, m.message_length) : std::string("null"));
  out += " length=" + std::to_string(m.message_length) + '\n';
  return out;
}

}  // namespace fuzz
