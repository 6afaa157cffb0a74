// Data protection, the stand-in for CryptProtectData/CryptUnprotectData: data sealed for the
// current user on this machine. AES-256-GCM with a random nonce per call (two seals of the same
// data differ); the description is authenticated with the data. The key is random per user, kept
// in an owner-only file of the user's data folder and bound to the machine identity, so a copied
// key file does not open the data on another machine. Any thread may call these.
#pragma once

#include <string>

namespace zelt::platform {

// Seals `data` with `description`; false when no key can be read or made.
bool ProtectData(const std::string& data, const std::wstring& description, std::string* blob);

// Opens a blob of ProtectData; false when it was not sealed by this user on this machine, or
// was changed. *description may be null.
bool UnprotectData(const std::string& blob, std::string* data, std::wstring* description);

}  // namespace zelt::platform
