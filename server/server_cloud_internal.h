// What the server's cloud calls share: the endpoint addresses, query values, the token setting
// and tolerant readers of the answers' members. Internal to server/; stateless, any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace zelt::server_cloud {

// "http://host:port/zelt/rds/app/config/" + name, from the "AppCloudHost" setting.
std::wstring Endpoint(const wchar_t* name);

// A query value, percent-encoded by the one URL encoder (common/cloud_url.h).
std::wstring QueryValue(const std::wstring& value);

// The "CloudToken" setting ("" when not set).
std::string Token();

// Members of an answer object; "" or 0 when missing or of another type.
std::string Text(const Json::Value& object, const char* name);
std::int64_t Int64(const Json::Value& object, const char* name);

}  // namespace zelt::server_cloud
