// MD5 and Base64 through OpenSSL's libcrypto. Stateless (getMD5Random uses the process-wide
// rand() generator); any thread may call them.
#pragma once

#include <string>

std::wstring MD5(const char* text);                    // 32 lower-case hex digits
std::wstring CreateMd5ByAccount(std::string account);  // first 8 digits of MD5(account)
std::string getMD5Random();                            // MD5 of "brooknest+<time><rand>"
std::string Base64Encode(const std::string& data);     // one line, "=" padding
std::string Base64Decode(const std::string& text);     // empty on bad input
