// The location of an emergency call, asked of the location service that provisioning named.
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"

namespace sip {

bool LyncRequestEmergencyLocation(SipEndpoint& endpoint, uint32_t call_sequence_no) {
  if (!endpoint.lis_service) return false;
  endpoint.lis_client = webservice_client_new(*endpoint.lis_service);
  if (!endpoint.lis_client) return false;
  const auto& [address, subnet] = endpoint.handset_addresses;
  webservice_get_locations(
      *endpoint.lis_client,
      [user = endpoint.user_id, call_sequence_no](int status, std::string_view error, std::string location) {
        SipEndpointGetLocationsCallback(call_sequence_no, status, error, location);
        if (SipEndpoint* found = SipEndpointFind(user)) found->lis_client.reset();
      },
      SipEndpointGetAor(endpoint), q_sockaddr_to_str_no_port(address), q_sockaddr_to_str_no_port(subnet));
  return true;
}

}  // namespace sip
