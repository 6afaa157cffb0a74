#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/system_info.h"

namespace {

using zelt::platform::Utf8ToWide;
using zelt::platform::WideToUtf8;
namespace internal = zelt::platform::internal;

constexpr DWORD kWriteAccess = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;
constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                      "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
constexpr int kMachineRoot = 2;

struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::string data;
  bool provided = false;  // supplied by the platform, never written to the file
};

struct Key {
  std::wstring path;  // as first spelled
  std::vector<Value> values;
};

// A loaded hive: keys by case-folded path. The root is the empty path.
using Hive = std::map<std::wstring, Key>;

// An opened key. Predefined roots are the small constants of registry.h, not KeyHandles.
struct KeyHandle {
  int root = 0;
  std::wstring path;
  DWORD sam = 0;
};

std::mutex& HiveMutex() {
  static std::mutex m;
  return m;
}

std::wstring Fold(const std::wstring& s) {
  std::wstring r = s;
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

// Splits at "\" dropping empty names, joined back with single separators.
std::wstring Normalize(const std::wstring& path) {
  std::wstring out, part;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'\\') {
      if (!part.empty()) {
        if (!out.empty()) out += L'\\';
        out += part;
      }
      part.clear();
    } else {
      part += path[i];
    }
  }
  return out;
}

std::wstring Join(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + L'\\' + b;
}

std::wstring ParentOf(const std::wstring& path) {
  auto p = path.rfind(L'\\');
  return p == std::wstring::npos ? L"" : path.substr(0, p);
}

bool IsPredefined(HKEY key, int* root) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  if (v >= 0x80000000u && v <= 0x80000003u) {
    *root = static_cast<int>(v - 0x80000000u);
    return true;
  }
  return false;
}

// Resolves a handle plus a relative subkey into (root, full path, access of the handle).
bool Resolve(HKEY key, const wchar_t* subkey, int* root, std::wstring* path, DWORD* sam) {
  if (!key) return false;
  std::wstring base;
  if (IsPredefined(key, root)) {
    *sam = KEY_ALL_ACCESS;
  } else {
    auto* h = reinterpret_cast<KeyHandle*>(key);
    *root = h->root;
    base = h->path;
    *sam = h->sam;
  }
  *path = Normalize(Join(base, subkey ? subkey : L""));
  return true;
}

std::string HiveFile(int root) {
  return zelt::platform::RegistryDir() + "/" + kRootNames[root] + ".hive";
}

bool RootWritable(int root) {
  if (root == 1) return true;  // the user's own keys
  if (const char* ro = std::getenv("ZELT_REGISTRY_HKLM_READONLY"); ro && std::strcmp(ro, "1") == 0)
    return false;
  if (geteuid() == 0) return true;
  return access(HiveFile(root).c_str(), W_OK) == 0;
}

std::string Escape(const std::wstring& s) {
  std::string u = WideToUtf8(s), out;
  for (char c : u) {
    if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::wstring Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return Utf8ToWide(out);
}

std::string ToHex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

void EnsureKey(Hive& hive, const std::wstring& path) {
  std::wstring p = path;
  for (;;) {
    auto& k = hive[Fold(p)];
    if (k.path.empty()) k.path = p;
    if (p.empty()) break;
    p = ParentOf(p);
  }
}

Hive Load(int root) {
  Hive hive;
  hive[L""] = Key{};
  std::string data;
  if (internal::ReadWholeFile(HiveFile(root), &data)) {
    Key* current = nullptr;
    size_t start = 0;
    while (start < data.size()) {
      size_t nl = data.find('\n', start);
      std::string line = data.substr(start, (nl == std::string::npos ? data.size() : nl) - start);
      start = nl == std::string::npos ? data.size() : nl + 1;
      if (line.size() < 2 || line[1] != ' ') continue;
      std::string rest = line.substr(2);
      if (line[0] == 'K') {
        std::wstring path = Normalize(Unescape(rest));
        EnsureKey(hive, path);
        current = &hive[Fold(path)];
      } else if (line[0] == 'V' && current) {
        auto t1 = rest.find('\t');
        auto t2 = t1 == std::string::npos ? t1 : rest.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        Value v;
        v.name = Unescape(rest.substr(0, t1));
        v.type =
            static_cast<DWORD>(std::strtoul(rest.substr(t1 + 1, t2 - t1 - 1).c_str(), nullptr, 10));
        v.data = FromHex(rest.substr(t2 + 1));
        current->values.push_back(std::move(v));
      }
    }
  }
  if (root == kMachineRoot) {
    std::string guid = zelt::platform::MachineGuid();
    if (!guid.empty()) {
      std::wstring path = zelt::platform::kCryptographyKey;
      EnsureKey(hive, path);
      Key& k = hive[Fold(path)];
      bool has = std::any_of(k.values.begin(), k.values.end(),
                             [](const Value& v) { return Fold(v.name) == L"machineguid"; });
      if (!has) {
        std::wstring w = Utf8ToWide(guid);
        Value v;
        v.name = L"MachineGuid";
        v.type = REG_SZ;
        v.data.assign(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
        v.provided = true;
        k.values.push_back(std::move(v));
      }
    }
  }
  return hive;
}

bool MakeFolders(const std::string& dir) {
  std::string p;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      p = dir.substr(0, i);
      if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool Save(int root, const Hive& hive) {
  std::string out = "ZELT-HIVE 1\n";
  for (const auto& [folded, key] : hive) {
    if (folded.empty() && key.values.empty()) continue;
    out += "K " + Escape(key.path) + "\n";
    for (const auto& v : key.values) {
      if (v.provided) continue;
      out += "V " + Escape(v.name) + "\t" + std::to_string(v.type) + "\t" + ToHex(v.data) + "\n";
    }
  }
  return internal::ReplaceFileAtomically(HiveFile(root), out, 0644);
}

// Runs `change` on the loaded hive under both locks and saves it when it returns
// ERROR_SUCCESS and reports a change.
template <typename F>
LONG Modify(int root, F change) {
  if (!RootWritable(root)) return ERROR_ACCESS_DENIED;
  std::string dir = zelt::platform::RegistryDir();
  if (!MakeFolders(dir)) return ERROR_CANTWRITE;
  std::lock_guard<std::mutex> guard(HiveMutex());
  internal::FolderLock lock(dir);
  Hive hive = Load(root);
  bool changed = false;
  LONG rc = change(hive, changed);
  if (rc == ERROR_SUCCESS && changed && !Save(root, hive)) return ERROR_CANTWRITE;
  return rc;
}

Hive Read(int root) {
  std::lock_guard<std::mutex> guard(HiveMutex());
  return Load(root);
}

std::vector<const Key*> Children(const Hive& hive, const std::wstring& path) {
  std::wstring folded = Fold(path);
  std::wstring prefix = folded.empty() ? L"" : folded + L'\\';
  std::vector<const Key*> out;
  for (auto it = hive.lower_bound(prefix); it != hive.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.empty()) continue;
    if (it->first.find(L'\\', prefix.size()) == std::wstring::npos) out.push_back(&it->second);
  }
  return out;
}

void EraseTree(Hive& hive, const std::wstring& path) {
  std::wstring folded = Fold(path);
  std::wstring prefix = folded + L'\\';
  hive.erase(folded);
  for (auto it = hive.lower_bound(prefix); it != hive.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    it = hive.erase(it);
  }
}

std::vector<Value>::iterator FindValue(Key& key, const wchar_t* name) {
  std::wstring f = Fold(name ? name : L"");
  return std::find_if(key.values.begin(), key.values.end(),
                      [&](const Value& v) { return Fold(v.name) == f; });
}

// Copies a name and its terminator into a caller's buffer of *size characters; *size becomes the
// length without the terminator.
LONG CopyName(const std::wstring& text, wchar_t* name, DWORD* size) {
  if (*size < text.size() + 1) return ERROR_MORE_DATA;
  std::copy(text.begin(), text.end(), name);
  name[text.size()] = 0;
  *size = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

HKEY NewHandle(int root, const std::wstring& path, DWORD sam) {
  return reinterpret_cast<HKEY>(new KeyHandle{root, path, sam});
}

}  // namespace

LONG RegOpenKeyExW(HKEY key, const wchar_t* subkey, DWORD /*options*/, DWORD sam, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int root;
  std::wstring path;
  DWORD parent_sam;
  if (!Resolve(key, subkey, &root, &path, &parent_sam)) return ERROR_INVALID_HANDLE;
  sam &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  if ((sam & kWriteAccess) && !RootWritable(root)) return ERROR_ACCESS_DENIED;
  Hive hive = Read(root);
  if (!hive.count(Fold(path))) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(root, path, sam);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, const wchar_t* subkey, DWORD, wchar_t*, DWORD, DWORD sam, void*,
                     HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int root;
  std::wstring path;
  DWORD parent_sam;
  if (!Resolve(key, subkey, &root, &path, &parent_sam)) return ERROR_INVALID_HANDLE;
  sam &= ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  bool existed = Read(root).count(Fold(path)) > 0;
  if (existed && !(sam & kWriteAccess)) {
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = NewHandle(root, path, sam);
    return ERROR_SUCCESS;
  }
  LONG rc = Modify(root, [&](Hive& hive, bool& changed) {
    existed = hive.count(Fold(path)) > 0;
    if (!existed) {
      EnsureKey(hive, path);
      changed = true;
    }
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = NewHandle(root, path, sam);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  int root;
  if (!key) return ERROR_INVALID_HANDLE;
  if (IsPredefined(key, &root)) return ERROR_SUCCESS;
  delete reinterpret_cast<KeyHandle*>(key);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const wchar_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!Resolve(key, nullptr, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Hive hive = Read(root);
  auto it = hive.find(Fold(path));
  if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
  auto v = FindValue(it->second, name);
  if (v == it->second.values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  DWORD needed = static_cast<DWORD>(v->data.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  DWORD room = *size;
  *size = needed;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, v->data.data(), needed);
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const wchar_t* name, DWORD, DWORD type, const BYTE* data,
                    DWORD size) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!Resolve(key, nullptr, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  if (!(sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return Modify(root, [&](Hive& hive, bool& changed) -> LONG {
    auto it = hive.find(Fold(path));
    if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
    Value nv;
    nv.name = name ? name : L"";
    nv.type = type;
    nv.data.assign(reinterpret_cast<const char*>(data), size);
    auto v = FindValue(it->second, name);
    if (v == it->second.values.end()) {
      it->second.values.push_back(std::move(nv));
    } else {
      nv.name = v->name;
      *v = std::move(nv);
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValueW(HKEY key, const wchar_t* name) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!Resolve(key, nullptr, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  if (!(sam & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return Modify(root, [&](Hive& hive, bool& changed) -> LONG {
    auto it = hive.find(Fold(path));
    if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
    auto v = FindValue(it->second, name);
    if (v == it->second.values.end() || v->provided) return ERROR_FILE_NOT_FOUND;
    it->second.values.erase(v);
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyW(HKEY key, const wchar_t* subkey) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!subkey || !*subkey) return ERROR_INVALID_PARAMETER;
  if (!Resolve(key, subkey, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  if (path.empty()) return ERROR_ACCESS_DENIED;
  return Modify(root, [&](Hive& hive, bool& changed) -> LONG {
    if (!hive.count(Fold(path))) return ERROR_FILE_NOT_FOUND;
    if (!Children(hive, path).empty()) return ERROR_ACCESS_DENIED;
    hive.erase(Fold(path));
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteKeyExW(HKEY key, const wchar_t* subkey, DWORD, DWORD) {
  return RegDeleteKeyW(key, subkey);
}

LONG RegDeleteTreeW(HKEY key, const wchar_t* subkey) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!Resolve(key, subkey, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  bool whole = subkey && *subkey;
  return Modify(root, [&](Hive& hive, bool& changed) -> LONG {
    auto it = hive.find(Fold(path));
    if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
    if (whole && !path.empty()) {
      EraseTree(hive, path);
    } else {
      // Without a subkey the key stays and loses its values and subkeys.
      for (const Key* child : Children(hive, path)) EraseTree(hive, std::wstring(child->path));
      auto& values = hive[Fold(path)].values;
      std::erase_if(values, [](const Value& v) { return !v.provided; });
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG SHDeleteKeyW(HKEY key, const wchar_t* subkey) {
  if (!subkey || !*subkey) return ERROR_INVALID_PARAMETER;
  return RegDeleteTreeW(key, subkey);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* size, DWORD*, wchar_t*, DWORD*,
                   void*) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!Resolve(key, nullptr, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  if (!name || !size) return ERROR_INVALID_PARAMETER;
  Hive hive = Read(root);
  if (!hive.count(Fold(path))) return ERROR_FILE_NOT_FOUND;
  auto children = Children(hive, path);
  if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
  std::wstring child = children[index]->path;
  std::wstring leaf =
      child.substr(child.rfind(L'\\') == std::wstring::npos ? 0 : child.rfind(L'\\') + 1);
  return CopyName(leaf, name, size);
}

LONG RegEnumValueW(HKEY key, DWORD index, wchar_t* name, DWORD* size, DWORD*, DWORD* type,
                   BYTE* data, DWORD* data_size) {
  int root;
  std::wstring path;
  DWORD sam;
  if (!Resolve(key, nullptr, &root, &path, &sam)) return ERROR_INVALID_HANDLE;
  if (!name || !size) return ERROR_INVALID_PARAMETER;
  Hive hive = Read(root);
  auto it = hive.find(Fold(path));
  if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
  if (index >= it->second.values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = it->second.values[index];
  if (LONG rc = CopyName(v.name, name, size); rc != ERROR_SUCCESS) return rc;
  if (type) *type = v.type;
  if (data_size) {
    DWORD room = *data_size;
    *data_size = static_cast<DWORD>(v.data.size());
    if (data) {
      if (room < v.data.size()) return ERROR_MORE_DATA;
      std::memcpy(data, v.data.data(), v.data.size());
    }
  }
  return ERROR_SUCCESS;
}
