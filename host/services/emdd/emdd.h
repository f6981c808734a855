// The EMD service: carries its clients' requests to the processes that serve them, and the answers back.
// A client is a TCP connection or an interface process, and is known by the origin bytes of its requests.
// The program also hosts the outside processes that the server addresses: the administration, the
// phonebook, the handset firmware scheduler, the provisioning process and the monitor.
#pragma once

#include "proto/emd/message.h"

namespace emdd {

// service.cpp
void EmdSignalHandler(Signal signal);
uint8_t OwnShelf();
// To the service of that shelf, or of every other shelf with kAllShelves, to be served there for the client.
void PassOn(const EmdMessage& request, uint8_t shelf);

// routes.cpp
void RouteRequest(const EmdMessage& request);

// clients.cpp: to the client that the message's origin names, or to all when it names none.
void Deliver(const EmdMessage& message);
void Answer(const EmdMessage& request, EmdSubEvent sub_event, ByteView payload = {});
void OnSioPrimitive(const Signal& signal);
void SendSerialPassword();
void NoteInterfaceClient(const EmdOrigin& origin);

// ip_rfps.cpp: false when the request is not one on IP base stations.
bool ServeIpRfpRequest(const EmdMessage& request);
void OnIpRfpAnswer(const Signal& signal);

// settings.cpp: false when the request is not one that the keys answer.
bool ServeSettingRequest(const EmdMessage& request);
void ResetInstallationInfo();

// firmware.cpp: false when the request is not one on the system firmware. Every shelf burns it, so the
// service passes such requests on to the others.
bool ServeFirmwareRequest(const EmdMessage& request);
void ServePassedOnFirmwareRequest(const EmdMessage& request);

// inventory.cpp, devices.cpp: the service asks the server on its own account, with an origin that is no
// client's; the tag tells the requests apart.
void StartInventory(const EmdMessage& request);
void OnInventoryAnswer(const EmdMessage& answer);
void ReadDevice(const EmdMessage& request);
void OnUserRead(uint16_t tag, const EmdMessage& answer);
void ListDevices(const EmdMessage& request);
void WriteDevice(const EmdMessage& request);
void ActOnDevices(const EmdMessage& request);
void ActOnUsers(const EmdMessage& request);
void OnDatabaseAnswer(const Signal& signal);
EmdOrigin OwnRequestOrigin(uint16_t tag = 0);

// user_file.cpp: the import and export of users. Each one asks the database with a tag of its own from this
// range, so that an answer which comes after its job gave up cannot be taken for the next job's. The reads of
// devices.cpp stay below the range, those of the handset updates above.
inline constexpr uint16_t kFirstUserFileTag = 0xFE00;
inline constexpr uint16_t kLastUserFileTag = 0xFF00;
void ServeUserFile(const EmdMessage& request);
void OnUserFileAnswer(uint16_t tag, const EmdMessage& answer);
void ListUploadedFiles(const EmdMessage& request);

// default_firmware.cpp: the answers come as events 45 and 84; false when one is not its own.
bool ServeDefaultFirmwareRequest(const EmdMessage& request);
bool OnDefaultFirmwareAnswer(const Signal& signal);

// configuration_restore.cpp
void RestoreConfiguration(const EmdMessage& request);

// packet_capture.cpp
bool ServeCaptureRequest(const EmdMessage& request);
void OnCaptureAnswer(const Signal& signal);

// message_log.cpp: what is carried to and from handsets is noted.
void NoteMessage(const EmdMessage& message);
bool ServeMessageLogRequest(const EmdMessage& request);

// upnp_discovery.cpp
bool ServeUpnpDiscovery(const EmdMessage& request);

// music_on_hold.cpp
void InstallMusicOnHold(const EmdMessage& request);

// admin.cpp: the administration process.
void AdminSignalHandler(Signal signal);
void SendEmailReport(const EmdMessage& request);
void AskCardForRemoteAccess(const EmdMessage& request);

// shelf_access.cpp: card 0 is a shelf's CPU. A request for another shelf goes to that shelf's service, unless
// it was passed on already.
void AccessShelfCpu(const EmdMessage& request, bool passed_on);

// phonebook.cpp, suota_manager.cpp, sinks.cpp: the other outside processes.
void PhonebookSignalHandler(Signal signal);
void SuotaManagerSignalHandler(Signal signal);
void UpdateHandsets(const EmdMessage& request);
void AnswerHandsetFileStatus(const EmdMessage& request);
void OnHandsetNumber(uint16_t tag, const EmdMessage& answer);  // tags above kLastUserFileTag
void SinkSignalHandler(Signal signal);

// tcp_clients.cpp
bool ListenForClients();
void SendToTcpClient(const EmdOrigin& client, ByteView message);
void SendToAllTcpClients(ByteView message);

}  // namespace emdd
