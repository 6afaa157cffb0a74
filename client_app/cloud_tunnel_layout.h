// The client's list of port tunnels: "CloudTunnelLayout" holds the list "cloud.tunnel.list"
// (class "CloudListLayout", from "CloudListLayout.xml", smooth wheel scrolling) with one row
// per tunnel: icon, name, kind and local address, and the tunnel's switch. Window thread only;
// rows belong to the list and are rebuilt by each fill.
#pragma once

#include <string>
#include <vector>

#include "client_app/shared/frame_window.h"
#include "store/records.h"

namespace zelt::app {

class CCloudTunnelLayoutUI : public CVerticalLayoutUI {
 public:
  LPCTSTR GetClass() const override { return L"CloudTunnelLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void DoInit() override;

  void Fill(const std::vector<zelt::store::TunnelInfo>& tunnels);
  bool SelectRow(int index);
  void RemoveAllRows();
  int GetRowCount();
  CCloudListLayoutUI* GetList();

 private:
  void EnsureBuilt();
  CCloudListLayoutUI* list_ = nullptr;  // owned by this container
};

// The second line of a row: "TCP 未加密 127.0.0.1:8080".
std::wstring TunnelRowSubtitle(const zelt::store::TunnelInfo& tunnel);
// The first number of a JSON port array text ("[8080,22]" gives "8080"); empty when none.
std::wstring FirstPort(const std::wstring& ports);
// All numbers of a JSON port array text; empty when it does not parse.
std::vector<int> ParsePorts(const std::wstring& ports, bool* ok = nullptr);

// Registers "CloudTunnelLayout" and "CloudListLayout" with the window factory.
void RegisterTunnelListControls();

}  // namespace zelt::app
