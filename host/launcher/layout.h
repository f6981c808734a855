// What a program finds in a sandbox besides the board's own files.
#pragma once

namespace launcher {

// The host's side, read-only.
inline constexpr char kSourceFolder[] = "/host/source";
inline constexpr char kBuildFolder[] = "/host/build";
inline constexpr char kHostUsrFolder[] = "/host/usr";
inline constexpr char kHostCaBundle[] = "/host/ca-certificates.crt";

// Shared by all machines of a sandbox.
inline constexpr char kSharedFolder[] = "/run/sandbox";
inline constexpr char kOutputFolder[] = "/run/sandbox/output";     // what each started program printed
inline constexpr char kReportFolder[] = "/run/sandbox/reports";    // what the sanitizers found
inline constexpr char kSwitchNamespace[] = "/run/sandbox/switch";  // the network namespace of the LAN

// A folder of the host that `sandbox --outside` lends: what the user's side and the system exchange. Its
// logs/ is the output folder.
inline constexpr char kOutsideFolder[] = "/run/outside";

// Each machine's own: one line for each call of a stand-in command.
inline constexpr char kCommandRecord[] = "/run/commands";

// The LAN is a /24. Its gateway swallows whatever it is sent.
inline constexpr char kServerAddress[] = "192.168.0.1";
inline constexpr char kGatewayAddress[] = "192.168.0.254";
inline constexpr char kBroadcastAddress[] = "192.168.0.255";

}  // namespace launcher
