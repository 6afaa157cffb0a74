// The application tiles of both programs' main windows: "ShowNasLayout" holds the tile view
// "cloud.nas.tile" (from "NasTileLayout.xml", smooth wheel scrolling) and builds one tile per
// application from "NasTileItem.xml". Window thread only; tiles belong to the tile view and are
// rebuilt by each fill.
#pragma once

#include <string>
#include <vector>

#include "client_app/shared/ui_support.h"

namespace zelt::app {

// What a tile shows; each program makes these from its application records.
struct NasTile {
  std::int64_t id = 0;        // the application id ("button.app.kg." + id)
  std::wstring name;          // the application name
  std::wstring display_name;  // shown; the name when empty
  std::wstring icon;          // an image file; the default application image when missing
  bool open = false;          // the switch shows on
};

// The tile's clickable surface "cloud.nas.tile.item.menu": selecting it (one tile at a time)
// shows the tile's outline "tilelayout.select.frame"; a right click raises "menu".
class COptionNasUI : public COptionUI {
 public:
  LPCTSTR GetClass() const override { return L"OptionNasUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void Selected(bool bSelected, bool bTriggerEvent = true) override;
};

class CNasTileLayoutUI : public CTileLayoutExUI {
 public:
  LPCTSTR GetClass() const override { return L"NasTileLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
};

class CShowNasLayoutUI : public CVerticalLayoutUI {
 public:
  LPCTSTR GetClass() const override { return L"ShowNasLayoutUI"; }
  LPVOID GetInterface(LPCTSTR pstrName) override;
  void DoInit() override;

  void Fill(const std::vector<NasTile>& tiles);
  CNasTileLayoutUI* GetTileLayout();

 private:
  void EnsureBuilt();
  CNasTileLayoutUI* tiles_ = nullptr;  // owned by this container
};

// A tile's data "name|id" (the user data of the tile, its menu surface and its switch): the name
// and the id after the last bar; false without a bar.
bool SplitTileData(const std::wstring& data, std::wstring* name, std::int64_t* id);

// Registers "ShowNasLayout", "NasTileLayout" and "OptionNas" with the window factory.
void RegisterNasControls();

}  // namespace zelt::app
