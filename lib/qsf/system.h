// What every program may ask about, or note for, the machine it runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr char kRestartReasonsPath[] = "/bp_data/config/nvm_restart_reasons.txt";
inline constexpr char kRestartReasonsBackupPath[] = "/bp_data/config/nvm_restart_reasons_bak.txt";

enum class RestartKind { kShuttingDown, kRebooted, kNote, kRestarted };

// Appends one time-stamped line. Beyond 32 KB the oldest lines make room.
void WriteRestartReasonToFile(std::string_view text, RestartKind kind);

// The software's version text, from /etc/swpcs.
std::string GetSoftwarePcs();

// True on released software, false on a development build.
bool is_sw_pcs_version();

// QSF_LOCAL_SUBNET when set, else the network address of eth0 (its address and netmask taken together), else
// "127.0.0.0". It names the subnet in Ms-Subnet and in the provisioning request, where the registrar expects
// a network's address, as the fallback has it.
std::string GetLocalSubnet();

inline constexpr char kInterfaceFilePath[] = "/data/config/ifcfg-eth0";

// The value in the first line of an interface file that holds `key`.
std::optional<std::string> ReadIfcfgValue(const std::string& path, std::string_view key);
