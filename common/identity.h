// Facts about this machine (host name, LAN address, adapters, machine GUID, version), random
// local ports and network time. Stateless apart from the rand() generator; any thread may call
// them. Get_time_t blocks for up to 5 seconds.
#pragma once

#include <cstdint>
#include <string>

std::wstring GetDeviceName();   // host name
std::string GetDeviceName2();   // host name, narrow
std::string GetSystemPath();    // folder of the system's programs
std::wstring GetMachineGUID();  // HKLM "Software\Microsoft\Cryptography" "MachineGuid"
std::string GetLocalVer();      // installed version without dots, empty when unknown
std::string GetNetMsg();        // gateways of the adapters' IPv4 addresses, "|"-separated

#if !ZELT_SERVER_LIB
std::wstring GetLANIP();           // last IPv4 address of the host name, else "127.0.0.1"
std::wstring GetLANIP2(bool log);  // LAN IPv4 with mask and gateway, else "0.0.0.0"
bool isValidIP(const std::string& ip);
#endif

// A local port in 19000-19999 (18000-18999 in the server library).
int CreateRandomPort();

// SNTP query to the "NtpServer" setting. 1 when a request was sent (out = network time in Unix
// seconds, or 0 without an answer within 5 seconds), 0 when it could not be sent.
int Get_time_t(std::int64_t& out);
