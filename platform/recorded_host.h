// The keys a Windows Remote Desktop host has from its installation, for the recorded backend
// on a machine whose hive has never seen them (a first start, a demo). What exists is kept;
// only missing keys and values are added, with Windows' defaults. Any thread may call it.
#pragma once

#include <string>

namespace zelt::platform {

// Adds the Terminal Server keys (Remote Desktop off, port 3389, network-level authentication
// on), the consent-prompt policy and a "TermService" that runs `term_service_command`. False
// when the hive cannot be written (HKEY_LOCAL_MACHINE needs root or a writable hive).
bool EnsureRecordedHostDefaults(const std::wstring& term_service_command);

}  // namespace zelt::platform
