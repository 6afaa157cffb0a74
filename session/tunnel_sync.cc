// Tunnel synchronisation with the cloud service: the upload of a user's port tunnels with the
// ids the service assigns, and the fetch that inserts or updates local rows. Client only.
#include <cstring>
#include <ctime>
#include <new>

#include "common/clock.h"
#include "common/cloud_url.h"
#include "common/library_constants.h"
#include "common/log.h"
#include "common/text.h"
#include "common/worker_handoff.h"
#include "platform/window_message.h"
#include "session/cloud.h"
#include "session/user.h"

namespace {

constexpr int kBodyNotAllocated = -5;

struct UploadArgs {
  HWND hwnd;
  std::wstring group;
  std::wstring user;
  User* self;
};

struct FetchArgs {
  HWND hwnd;
  std::wstring path;
  User* self;
};

std::string Now() { return zelt::common::NowText(); }

// Members of an answer object, read without trusting their types: a wrong or missing type
// reads as empty or 0.
std::string Text(const Json::Value& obj, const char* name) {
  if (!obj.isObject()) return "";
  const Json::Value* v = obj.find(name, name + std::strlen(name));
  return v && v->isString() ? v->asString() : "";
}

std::int64_t Number(const Json::Value& obj, const char* name) {
  if (!obj.isObject()) return 0;
  const Json::Value* v = obj.find(name, name + std::strlen(name));
  if (!v) return 0;
  if (v->isInt64()) return v->asInt64();
  if (v->isBool()) return v->asBool() ? 1 : 0;
  if (v->isDouble() && v->isConvertibleTo(Json::intValue)) return v->asInt();
  return 0;
}

// The local port texts ("[3389,22]" and "[13389,10022]") from the "ports" array.
void PortTexts(const Json::Value& obj, std::wstring* server, std::wstring* client) {
  *server = L"[";
  *client = L"[";
  const Json::Value* ports = obj.isObject() ? obj.find("ports", "ports" + 5) : nullptr;
  if (ports && ports->isArray()) {
    for (Json::ArrayIndex i = 0; i < ports->size(); ++i) {
      if (i > 0) {
        *server += L",";
        *client += L",";
      }
      *server += std::to_wstring(Number((*ports)[i], "serverPort"));
      *client += std::to_wstring(Number((*ports)[i], "clientPort"));
    }
  }
  *server += L"]";
  *client += L"]";
}

// One tunnel object of an answer, in local form.
struct CloudTunnel {
  std::int64_t id = 0;
  std::wstring name, server_id, server_addr, server_port, client_addr, client_port;
  int type = 0;
  int encrypt = 0;
};

CloudTunnel ReadTunnel(const Json::Value& obj) {
  CloudTunnel t;
  t.id = Number(obj, "id");
  t.name = utf82unicode(Text(obj, "appName"));
  t.server_id = s2ws(Text(obj, "serverId"));
  t.server_addr = s2ws(Text(obj, "serverIp"));
  t.client_addr = s2ws(Text(obj, "clientIp"));
  t.type = static_cast<int>(Number(obj, "connectionType"));
  t.encrypt = static_cast<int>(Number(obj, "encrypted"));
  PortTexts(obj, &t.server_port, &t.client_port);
  return t;
}

}  // namespace

void User::UploadTunnelInfoToCloud(HWND hwnd, const std::wstring& group, const std::wstring& user) {
  UploadArgs args{hwnd, group, user, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_,
                           &User::UploadTunnelInfoToCloudProc, &args);
}

void User::UploadTunnelInfoToCloudProc(void* arg) {
  auto args = zelt::common::TakeArgs<UploadArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  int result = args.self->api_uploadTunnelInfoToCloud(args.hwnd, args.group, args.user);
  SendMessageW(args.hwnd, WM_CLOUD_TUNNELS_UPLOADED, static_cast<WPARAM>(result), 0);
}

void User::GetTunnelInfoFromCloud(HWND hwnd, const std::wstring& path) {
  FetchArgs args{hwnd, path, this};
  zelt::common::RunHandOff(workers_, m_bArgReceived, handoff_mutex_,
                           &User::GetTunnelInfoFromCloudProc, &args);
}

void User::GetTunnelInfoFromCloudProc(void* arg) {
  auto args = zelt::common::TakeArgs<FetchArgs>(arg, m_bArgReceived);
  if (args.self == nullptr) return;
  int result = args.self->api_getTunnelInfoFromCloud(args.hwnd, args.path);
  SendMessageW(args.hwnd, WM_CLOUD_TUNNELS_FETCHED, static_cast<WPARAM>(result), 0);
}

int User::api_uploadTunnelInfoToCloud(HWND, const std::wstring& group, const std::wstring& user) {
  std::string body;
  try {
    std::vector<TunnelInfo> tunnels = GetTunnelList(group, user);
    if (tunnels.empty()) {
      body = "[]";
      CreateSoftwareLog(Now() + ": tunnel list is null \n");
    } else {
      Json::Value list(Json::arrayValue);
      for (const TunnelInfo& t : tunnels) {
        Json::Value obj(Json::objectValue);
        obj["appName"] = unicode2utf8(t.tunnel_name);
        obj["groupName"] = unicode2utf8(group);
        obj["serverId"] = ws2s(t.server_id);
        obj["serverIp"] = ws2s(t.server_addr);
        obj["clientIp"] = ws2s(t.client_addr);
        obj["connectionType"] = t.tunnel_type;
        obj["encrypted"] = t.tunnel_encrypt;
        if (t.cloud_id > 0) obj["id"] = Json::Int64(t.cloud_id);
        Json::Value ports(Json::arrayValue);
        for (const TunnelConnTypeInfo& pair : t.port_pairs) {
          Json::Value p(Json::objectValue);
          p["serverPort"] = pair.server_port;
          p["clientPort"] = pair.client_port;
          ports.append(p);
        }
        obj["ports"] = ports;
        list.append(obj);
      }
      body = zelt::cloud::CompactJson(list);
    }
  } catch (const std::bad_alloc&) {
    return kBodyNotAllocated;
  }
  CreateSoftwareLog(Now() + ": [post data] " + body + "\n");

  zelt::cloud::Answer answer =
      zelt::cloud::Post(zelt::common::CloudUrl(zelt::cloud::TunnelServiceBase(),
                                               L"/zelt/rds/api/app/saveOrUpdate/list")
                            .Query(L"groupName", group),
                        body);
  if (answer.code != 0 || !answer.data.isArray()) return answer.code;
  for (const Json::Value& obj : answer.data) {
    CloudTunnel t = ReadTunnel(obj);
    UpdateCloudID(t.id, group, user, t.name, t.server_id, t.server_addr, t.server_port,
                  t.client_addr, t.client_port, t.type, t.encrypt);
  }
  return answer.code;
}

int User::api_getTunnelInfoFromCloud(HWND, const std::wstring& path) {
  zelt::cloud::Answer answer = zelt::cloud::Get(
      zelt::common::CloudUrl(zelt::cloud::TunnelServiceBase(), L"/zelt/rds/api/app/list")
          .Segment(path));
  if (answer.code != 0 || !answer.data.isArray()) return answer.code;
  std::wstring group = GetGroup();
  std::wstring user = GetUsername();
  // Read once: objects of this answer never match rows it inserts.
  std::vector<TunnelInfo> local = GetTunnelList(group, user);
  for (const Json::Value& obj : answer.data) {
    CloudTunnel t = ReadTunnel(obj);
    const TunnelInfo* match = nullptr;
    for (const TunnelInfo& info : local) {
      if (info.cloud_id == t.id) match = &info;
    }
    if (match) {
      UpdateTunnelInfo(match->id, group, user, t.name, t.server_id, t.server_addr, t.server_port,
                       t.client_addr, t.client_port, t.type, t.encrypt);
    } else {
      SaveTunnelInfo(group, user, t.name, t.server_id, t.server_addr, t.server_port, t.client_addr,
                     t.client_port, t.type, t.encrypt, t.id);
    }
  }
  return answer.code;
}
