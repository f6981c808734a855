// fuzz options: -max_len=32768
// An answer of the Lync web services (metadata, web tickets, certificates, user look-ups and locations),
// parsed and searched as the steps of the web-service client search it.
#include "server/sipcall/lync/webservice_xml.h"

namespace {

using namespace sip::ws;

// Takes two address forms from every port, the text of EndpointReference/Address and the location
// attribute of a lower-case address, and a port may have both, either or neither.
void Port(const XmlDoc& doc) {
  for (xmlNode* port = FindInDocument(doc, "service/port"); port; port = xml_next_named_sibling(port)) {
    (void)NodeAttribute(port, "name");
    if (xmlNode* address = xml_find_path(port, "EndpointReference/Address")) (void)NodeText(address);
    if (xmlNode* address = xml_find_path(port, "address")) (void)NodeAttribute(address, "location");
  }
  for (xmlNode* policy = FindInDocument(doc, "Policy"); policy; policy = xml_next_named_sibling(policy)) {
    (void)NodeAttribute(policy, "Id");
    // The two literals join into one path, so the slash after IssuedToken must stay: it gives
    // IssuedToken/Issuer/Address.
    if (xmlNode* issuer = xml_find_path(policy,
                                        "ExactlyOne/All/EndorsingSupportingTokens/Policy/IssuedToken/"
                                        "Issuer/Address"))
      (void)NodeText(issuer);
  }
}

void Answers(const XmlDoc& doc) {
  // Has no slash at its end, so each suffix must begin with one: "/Lifetime/Expires" gives
  // RequestSecurityTokenResponse/Lifetime/Expires.
  constexpr std::string_view kResponse =
      "Body/RequestSecurityTokenResponseCollection/RequestSecurityTokenResponse";
  if (xmlNode* assertion =
          FindInDocument(doc, std::string{kResponse} + "/RequestedSecurityToken/Assertion")) {
    (void)NodeAttribute(assertion, "AssertionID");
    (void)Serialise(assertion);
  }
  for (const char* path : {"/Entropy/BinarySecret", "/Lifetime/Expires"}) {
    if (xmlNode* node = FindInDocument(doc, std::string{kResponse} + path)) (void)NodeText(node);
  }
  // These paths are complete and are not joined to kResponse; the last has its
  // RequestSecurityTokenResponse directly under Body, without the Collection around it.
  for (const char* path : {"Body/GetAndPublishCertResponse/RequestSecurityTokenResponse/"
                           "RequestedSecurityToken/BinarySecurityToken",
                           "Body/ResolveUserResponse/Entity", "Body/GetLocationsResponse/ReturnCode",
                           "Body/RequestSecurityTokenResponse/RequestedSecurityToken/BinarySecurityToken"}) {
    if (xmlNode* node = FindInDocument(doc, path)) (void)XmlText(NodeText(node));
  }
  if (xmlNode* presence = FindInDocument(doc, "Body/GetLocationsResponse/presenceList/presence"))
    (void)Serialise(presence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const XmlDoc doc = ParseXml({reinterpret_cast<const char*>(data), size});
  // Input that does not parse ends here, since both searches need a document.
  if (!doc) return 0;
  // Nothing in the input says which answer it is, so each document goes through both searches, and
  // a path it lacks is skipped as null.
  Port(doc);
  Answers(doc);
  return 0;
}
