// RemoteApp window orders as bytes: the alternate secondary drawing orders that create, update
// and delete a window on the client and give it an icon. Pure; the connection thread encodes
// them and hands the bytes to the update stream (see update_sink.h for why the library's own
// writers are not used on every version).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::rdphost {

inline constexpr uint32_t kOrderTypeWindow = 0x01000000;
inline constexpr uint32_t kOrderStateNew = 0x10000000;
inline constexpr uint32_t kOrderStateDeleted = 0x20000000;
inline constexpr uint32_t kOrderIcon = 0x40000000;
inline constexpr uint32_t kFieldOwner = 0x00000002;
inline constexpr uint32_t kFieldTitle = 0x00000004;
inline constexpr uint32_t kFieldStyle = 0x00000008;
inline constexpr uint32_t kFieldShow = 0x00000010;
inline constexpr uint32_t kFieldWindowRects = 0x00000100;
inline constexpr uint32_t kFieldVisibility = 0x00000200;
inline constexpr uint32_t kFieldWindowSize = 0x00000400;
inline constexpr uint32_t kFieldWindowOffset = 0x00000800;
inline constexpr uint32_t kFieldVisibleOffset = 0x00001000;
inline constexpr uint32_t kFieldIconBig = 0x00002000;
inline constexpr uint32_t kFieldClientOffset = 0x00004000;
inline constexpr uint32_t kFieldClientDelta = 0x00008000;
inline constexpr uint32_t kFieldClientSize = 0x00010000;

// Window styles the client reads to decide decorations and task bar presence.
inline constexpr uint32_t kWsPopup = 0x80000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsCaption = 0x00C00000;
inline constexpr uint32_t kWsThickFrame = 0x00040000;
inline constexpr uint32_t kWsExAppWindow = 0x00040000;
inline constexpr uint32_t kWsExToolWindow = 0x00000080;
inline constexpr uint32_t kWsExTopmost = 0x00000008;
inline constexpr uint32_t kWsExDlgModalFrame = 0x00000001;
inline constexpr uint32_t kWsExWindowEdge = 0x00000100;
inline constexpr uint32_t kWsSysMenu = 0x00080000;
inline constexpr uint8_t kShowHide = 0;
inline constexpr uint8_t kShowMinimized = 2;
inline constexpr uint8_t kShowNormal = 5;

struct WindowState {
  uint32_t id = 0;
  uint32_t owner = 0;
  uint32_t style = 0, ex_style = 0;
  uint8_t show = kShowNormal;
  std::string title;  // UTF-8; cut to 520 bytes of UTF-16 on the wire
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};

// A new or changed window with every field (a changed window simply repeats them all: the orders
// are small and the client then never depends on what it saw before).
std::vector<uint8_t> EncodeWindowState(const WindowState& window, bool is_new);
std::vector<uint8_t> EncodeWindowDelete(uint32_t id);
// A 32-bit icon from ARGB pixels (top-down rows, as _NET_WM_ICON gives them); empty when the
// size is outside 1..256 or the order would not fit one order's 16-bit size.
std::vector<uint8_t> EncodeWindowIcon(uint32_t id, bool big, uint32_t width, uint32_t height,
                                      const std::vector<uint32_t>& argb);

}  // namespace zelt::rdphost
