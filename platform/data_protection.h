// Data protection, the stand-in for CryptProtectData/CryptUnprotectData: data sealed for the
// current user on this machine. AES-256-GCM with a random nonce per call (two seals of the same
// data differ); the description is authenticated with the data. The key is random per user, kept
// in an owner-only file of the user's data folder (<appdata>/ZELT-RDS/data_protection.key) and
// bound to the machine identity and the user id, so a copied key file opens nothing on another
// machine or for another user. Any thread may call these; concurrent first calls make one key.
#pragma once

#include <string>

namespace zelt::platform {

// Seals `data` with `description`; makes the key on first use. False when no key can be read or
// made, or the machine has no identity to bind it to.
bool ProtectData(const std::string& data, const std::wstring& description, std::string* blob);

// Opens a blob of ProtectData; false when it was not sealed by this user on this machine, or
// was changed. Never makes a key. *description may be null.
bool UnprotectData(const std::string& blob, std::string* data, std::wstring* description);

// The same with the user's key file kept in `key_folder` instead of the user's data folder, for
// data that stays beside its key wherever it is (the database keys).
bool ProtectDataIn(const std::string& key_folder, const std::string& data,
                   const std::wstring& description, std::string* blob);

enum class Unprotected {
  kOpened,
  kNotSealedHere,  // another user or machine sealed it, it was changed, or there is no key here
  kUnavailable,    // no machine identity, or the key file cannot be read now: nothing is known
};
Unprotected UnprotectDataIn(const std::string& key_folder, const std::string& blob,
                            std::string* data, std::wstring* description);

}  // namespace zelt::platform
