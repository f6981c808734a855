// The one registry of process ids and events. The ids form one namespace across all programs. As a rule,
// event 16 + p carries the primitives of process p; the subevents stand beside their layouts in this folder.
#pragma once

#include "lib/qsf/signal_header.h"

// clang-format off

// The framework's own are in signal_header.h: SCM_PROCESS_ID (43), IF_MULTILINK_PROCESS_ID (60) and
// QSF_PROCESS_ID (223); events 0, 1, 3, 4, LINK_WRAPPER_EVENT (76) and QSF_PRIMITIVE (223).

// Processes of qgap: the DECT stack.
inline constexpr ProcessId IWU_PROCESS_ID                 = 0;   // interworking unit
inline constexpr ProcessId CC_PROCESS_ID                  = 1;   // call-control entity
inline constexpr ProcessId MM_PROCESS_ID                  = 2;   // mobility management
inline constexpr ProcessId LCE_PROCESS_ID                 = 3;   // link control entity
inline constexpr ProcessId LAPC_PROCESS_ID                = 4;   // DLC, upper half
inline constexpr ProcessId LC_PROCESS_ID                  = 5;   // DLC, lower half
inline constexpr ProcessId HL_ME_PROCESS_ID               = 10;  // higher-layer management entity
inline constexpr ProcessId RFP_MANAGE_PROCESS_ID          = 29;  // the RFP process, between stack and links

// Base stations.
inline constexpr ProcessId BIF_PROCESS_ID                 = 23;  // link server of the wired RFPs
inline constexpr ProcessId BIP_PROCESS_ID                 = 67;  // link server of the IP RFPs
inline constexpr ProcessId RFP_MANAGEMENT_PROCESS_ID      = 68;

// Call control and messaging.
inline constexpr ProcessId APP_CC_PROCESS_ID              = 12;
inline constexpr ProcessId APP_SS_PROCESS_ID              = 13;  // messaging service
inline constexpr ProcessId APP_CC_DECT2DECT_PROCESS_ID    = 50;
inline constexpr ProcessId APP_CC_ANALOG_PROCESS_ID       = 51;
inline constexpr ProcessId APP_CC_SUOTA_PROCESS_ID        = 52;
inline constexpr ProcessId APP_CC_MANAGER_PROCESS_ID      = 53;  // call settings
inline constexpr ProcessId APP_CC_SIP_PROCESS_ID          = 72;
inline constexpr ProcessId CC_FROM_EMD_PROCESS_ID         = 80;  // calls that applications ask for

// SIP and media.
inline constexpr ProcessId PROTOCOL_HANDLER_PROCESS_ID    = 32;  // the SIP process
inline constexpr ProcessId MR_MANAGE_PROCESS_ID           = 34;  // media-resource manager
inline constexpr ProcessId RESOLVER_PROCESS_ID            = 41;

// Database, diagnostics and administration.
inline constexpr ProcessId APP_DB_PROCESS_ID              = 25;
inline constexpr ProcessId STATISTICS_PROCESS_ID          = 36;
inline constexpr ProcessId SYSTEM_OPTION_PROCESS_ID       = 47;
inline constexpr ProcessId CMD_MODE_PROCESS_ID            = 57;  // engineering console
inline constexpr ProcessId TRACE_PROCESS_ID               = 62;
inline constexpr ProcessId DIST_PROCESS_ID                = 78;  // relay
inline constexpr ProcessId USER_DEVICE_BINDING_PROCESS_ID = 86;  // handset sign-in

// The QIF link server and its forwarders. FILE_GEN_PROCESS_ID and QIF_TAP_PROCESS_ID name both the
// forwarder in qgap and the process at the other end of its link.
inline constexpr ProcessId INTERFACE_HANDLER_PROCESS_ID   = 54;
inline constexpr ProcessId QAP_IF_SCM_PROCESS_ID          = 45;
inline constexpr ProcessId QAP_IF_TSI_PROCESS_ID          = 49;
inline constexpr ProcessId QAP_IF_ADDANALOG_PROCESS_ID    = 56;
inline constexpr ProcessId FILE_GEN_PROCESS_ID            = 63;
inline constexpr ProcessId QAP_IF_MR_PROCESS_ID           = 71;
inline constexpr ProcessId QIF_TAP_PROCESS_ID             = 84;

// Processes of the other programs.
inline constexpr ProcessId MULTI_LINK_PROCESS_ID          = 19;  // qif_link
inline constexpr ProcessId SIO_PROCESS_ID                 = 24;  // qif_sio
inline constexpr ProcessId MR_PROCESS_ID                  = 33;  // mediaresd
inline constexpr ProcessId QIF_SCM_PROCESS_ID             = 44;
inline constexpr ProcessId BIF_TCP_IF_PROCESS_ID          = 46;  // qif_bif
inline constexpr ProcessId QIF_TSI_PROCESS_ID             = 48;
inline constexpr ProcessId QIF_ANALOG_PROCESS_ID          = 55;
inline constexpr ProcessId QIF_MR_PROCESS_ID              = 70;
inline constexpr ProcessId WEB_MANAGEMENT_PROCESS_ID      = 77;  // webmgrd

// Processes outside the product, reached through their datagram sockets.
inline constexpr ProcessId STATISTICS_CLIENT_PROCESS_ID   = 37;
inline constexpr ProcessId ADMIN_PROCESS_ID               = 39;
inline constexpr ProcessId APP_EMD_PROCESS_ID             = 42;  // the EMD service
inline constexpr ProcessId PHONEBOOK_PROCESS_ID           = 64;
inline constexpr ProcessId SIO_IP_PROCESS_ID              = 69;
inline constexpr ProcessId PROVISIONING_PROCESS_ID        = 73;
inline constexpr ProcessId SUOTA_MANAGER_PROCESS_ID       = 85;  // schedules handset firmware updates
inline constexpr ProcessId MONITOR_PROCESS_ID             = 87;  // hears of RFPs, registrations and media

// Events.
inline constexpr Event IWU_PRIMITIVE                      = 16;
inline constexpr Event CC_PRIMITIVE                       = 17;
inline constexpr Event MM_PRIMITIVE                       = 18;
inline constexpr Event LCE_PRIMITIVE                      = 19;
inline constexpr Event LAPC_PRIMITIVE                     = 20;
inline constexpr Event LC_PRIMITIVE                       = 21;
inline constexpr Event CCF_PRIMITIVE                      = 23;  // the MAC layer of an RFP
inline constexpr Event HL_ME_PRIMITIVE                    = 26;
inline constexpr Event CCF_LLME_PRIMITIVE                 = 27;  // the management entity of an RFP
inline constexpr Event APP_CC_PRIMITIVE                   = 28;
inline constexpr Event APP_SS_PRIMITIVE                   = 29;
inline constexpr Event MULTI_LINK_PRIMITIVE               = 35;
inline constexpr Event BIF_PRIMITIVE                      = 39;
inline constexpr Event SIO_PRIMITIVE                      = 40;
inline constexpr Event APP_DB_PRIMITIVE                   = 41;
inline constexpr Event RFP_MANAGE_PRIMITIVE               = 45;
inline constexpr Event PROTOCOL_HANDLER_PRIMITIVE         = 48;
inline constexpr Event MEDIA_RESOURCE_MANAGE_PRIMITIVE    = 50;
inline constexpr Event STATISTICS_PRIM                    = 52;
inline constexpr Event ADMIN_PRIMITIVE                    = 55;
inline constexpr Event RESOLVER_PRIMITIVE                 = 57;
inline constexpr Event APP_EMD_PRIMITIVE                  = 58;
inline constexpr Event SCM_PRIMITIVE                      = 59;
inline constexpr Event SYSTEM_OPTION_PRIMITIVE            = 63;
inline constexpr Event QIF_TSI_PRIMITIVE                  = 64;
inline constexpr Event APP_CC_ANALOG_PRIMITIVE            = 67;
inline constexpr Event APP_CC_SUOTA_PRIMITIVE             = 68;
inline constexpr Event QIF_ANALOG_PRIMITIVE               = 71;
inline constexpr Event CMD_MODE_PRIMITIVE                 = 73;
inline constexpr Event TRACE_PRIMITIVE                    = 78;
inline constexpr Event FILE_GEN_PRIMITIVE                 = 79;
inline constexpr Event PHONEBOOK_PRIMITIVE                = 80;
inline constexpr Event RFP_MANAGEMENT_PRIMITIVE           = 84;
inline constexpr Event QIF_MR_PRIMITIVE                   = 86;
inline constexpr Event PROVISIONING_PRIMITIVE             = 89;
inline constexpr Event SIP_REGISTER_PRIMITIVE             = 90;  // lets the next waiting registration go
inline constexpr Event DIST_PRIMITIVE                     = 94;
inline constexpr Event QIF_TAP_PRIMITIVE                  = 100;
inline constexpr Event SUOTA_MANAGER_PRIMITIVE            = 101;
inline constexpr Event USER_DEVICE_BINDING_PRIMITIVE      = 102;
inline constexpr Event MONITOR_PRIMITIVE                  = 103;

// clang-format on
