// Owning handles of the Lync web-service objects, so that a record can hold them without their definitions.
#pragma once

#include <memory>

namespace sip {

struct WebServiceCredentials;
struct WebService;
struct WebServiceClient;

struct WebServiceDeleter {
  void operator()(WebServiceCredentials* credentials) const;
  void operator()(WebService* service) const;
  void operator()(WebServiceClient* client) const;
};

using WebServiceCredentialsHandle = std::unique_ptr<WebServiceCredentials, WebServiceDeleter>;
using WebServiceHandle = std::unique_ptr<WebService, WebServiceDeleter>;
using WebServiceClientHandle = std::unique_ptr<WebServiceClient, WebServiceDeleter>;

}  // namespace sip
