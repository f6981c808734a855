// EMD messages: how applications, the web interface and the reports talk to the server. On TCP and on the
// serial port a message is its header and payload; between processes it travels inside a signal.
// Numbers in a payload are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/wire/fields.h"
#include "proto/signal/ids.h"

using EmdEvent = uint8_t;
using EmdSubEvent = uint8_t;

// The EMD service's TCP port on 127.0.0.1, where the web management daemon and other clients reach it.
inline constexpr char kEmdPortKey[] = "network.telnet-port";
inline constexpr uint16_t kDefaultEmdPort = 10000;

// clang-format off
inline constexpr EmdEvent ControlEvent           = 0x20;
inline constexpr EmdEvent MsfEvent               = 0x21;
inline constexpr EmdEvent UserDataEvent          = 0x22;
inline constexpr EmdEvent SystemOptionsEvent     = 0x24;
inline constexpr EmdEvent StatusEvent            = 0x25;
inline constexpr EmdEvent CallControlEvent       = 0x26;
inline constexpr EmdEvent StatisticEvent         = 0x28;
inline constexpr EmdEvent RfpManagementEvent     = 0x30;
inline constexpr EmdEvent CommandmodeEvent       = 0x31;
inline constexpr EmdEvent TraceEvent             = 0x33;
inline constexpr EmdEvent InstallationInfoEvent  = 0x34;
inline constexpr EmdEvent CardConfigurationEvent = 0x35;
inline constexpr EmdEvent GainSettingEvent       = 0x36;
inline constexpr EmdEvent SIP_EVENT              = 0x37;
inline constexpr EmdEvent AdminOptionsEvent      = 0x38;

// The subevent of an APP_EMD_PRIMITIVE signal tells who sends the message, or whom it is meant for.
inline constexpr SubEvent EMD_TO_APP_SS            = 0;
inline constexpr SubEvent EMD_FROM_APP_SS          = 1;
inline constexpr SubEvent EMD_TO_APP_DB            = 2;
inline constexpr SubEvent EMD_FROM_APP_DB          = 3;
inline constexpr SubEvent EMD_TO_STATISTICS        = 4;
inline constexpr SubEvent EMD_FROM_STATISTICS      = 5;
inline constexpr SubEvent EMD_FROM_CMD_MODE        = 8;   // console output
inline constexpr SubEvent EMD_TO_INTERFACE         = 9;   // the EMD service answers an interface process
inline constexpr SubEvent EMD_CLIENT_REQUEST       = 10;  // to be routed as a request of the signal's origin
inline constexpr SubEvent EMD_TO_SYSTEM_OPTION     = 11;
inline constexpr SubEvent EMD_FROM_SYSTEM_OPTION   = 12;
inline constexpr SubEvent EMD_TO_TRACE             = 13;
inline constexpr SubEvent EMD_FROM_TRACE           = 14;  // also call settings, and the progress of a report
inline constexpr SubEvent EMD_TO_SCM               = 15;
inline constexpr SubEvent EMD_FROM_SCM             = 16;
inline constexpr SubEvent EMD_SIO_PASSWORD_CHANGED = 17;  // carries no message
inline constexpr SubEvent EMD_TO_RFP_MANAGEMENT    = 18;
inline constexpr SubEvent EMD_FROM_RFP_MANAGEMENT  = 19;
inline constexpr SubEvent EMD_TO_FILE_GEN          = 22;
inline constexpr SubEvent EMD_FROM_FILE_GEN        = 23;
inline constexpr SubEvent EMD_TO_APP_CC            = 24;
inline constexpr SubEvent EMD_FROM_APP_CC          = 25;
inline constexpr SubEvent EMD_INTERNAL             = 32;  // raised by the server itself, for no one client
inline constexpr SubEvent EMD_FROM_MASTER_HANDSET  = 33;
inline constexpr SubEvent EMD_FROM_OTHER_SHELF     = 34;  // a client's request that another shelf's service
                                                          // passed on, for this shelf to serve as well
// clang-format on

struct EMDHeader {
  EmdEvent event;
  EmdSubEvent sub_event;
  le16 length;  // of the payload alone
};
static_assert(sizeof(EMDHeader) == 4);

inline constexpr size_t kMaxEmdPayload = 1024;

// The head of a signal that carries an EMD message; the payload follows.
struct EmdSignalHead {
  SignalHeader header;
  EMDHeader emd;
};
static_assert(sizeof(EmdSignalHead) == 40);
