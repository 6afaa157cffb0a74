// Local accounts of the server machine for the users of the published applications, and the
// "Remote Desktop Users" membership that lets them log on. Each call acts through the account
// backend the settings choose (server/host_backends.h). Names are checked against the platform's
// rules before a backend sees them; passwords are never logged. No state; any thread may call.
#pragma once

#include <string>
#include <vector>

// `server`: null (or this machine's name) for the local machine. True when the account was
// created or already existed (then `existed` is true); a failure is logged with its code.
bool AddUser(const wchar_t* server, const std::wstring& name, const std::wstring& password,
             bool& existed);
// True when the account was added; false also when it already was a member.
bool AddUserToRemoteGroup(std::wstring name);
bool DelLocalUser(const wchar_t* server, const std::wstring& name);
// `ignored` is not used.
bool MondUserName(const std::wstring& ignored, const std::wstring& name,
                  const std::wstring& new_name);
// 1 when the password was set (or changed from the old one), 0 when not.
int MondifyPassword(const std::wstring& name, const std::wstring& password);
int MondifyPassword(const std::wstring& domain, const std::wstring& name,
                    const std::wstring& old_password, const std::wstring& new_password);
// Appends the normal accounts' names; always 0 (the names read before a failure stay).
int ListUsers(const wchar_t* server, std::vector<std::wstring>& names);
// Prints every normal account ("\t-- name", then "admin" for administrators) and returns the
// printed names.
std::vector<std::string> GetAdminUserList();

namespace zelt::server {
// The account name as a log line may show it: control characters become "?".
std::string LogSafeName(const std::wstring& name);
}  // namespace zelt::server
