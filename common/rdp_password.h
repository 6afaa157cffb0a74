// The Remote Desktop password of a user, derived the same way by the client (to log on) and by
// the server (to create the account): a prefix from the settings, the group, "_" and the first
// eight digits of the MD5 of the user name. Stateless; any thread may call it.
#pragma once

#include <string>

namespace zelt::common {

// Setting (section "Settings" of config.ini) holding the five-character prefix, and its default.
inline constexpr const wchar_t* kRdpPasswordPrefixKey = L"RdpPasswordPrefix";
inline constexpr const wchar_t* kDefaultRdpPasswordPrefix = L"ZRds@";

// The longest password the Windows form of the rule could hold (a 64-character buffer).
inline constexpr size_t kMaxRdpPasswordLength = 63;

// Fills *password and returns true; false with a log line when the result would be longer than
// kMaxRdpPasswordLength (it is never cut).
bool DeriveRdpPassword(const std::wstring& group, const std::wstring& user, std::wstring* password);

}  // namespace zelt::common
