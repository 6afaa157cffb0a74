// Vantor: the small base of User, LoginModule and BrookNestTunnel. It holds the window that
// results go to and the two per-user folders, read once at construction. Constructed and used
// on the window thread; the folders never change afterwards, so any thread may read them.
#pragma once

#include <atomic>
#include <string>

#include "platform/win_types.h"

class Vantor {
 public:
  Vantor();
  virtual ~Vantor();
  Vantor(const Vantor&) = delete;
  Vantor& operator=(const Vantor&) = delete;

  virtual void SetHWND(const HWND& hwnd);
  HWND GetHWND() const { return hwnd_.load(std::memory_order_relaxed); }

  // Roaming application-data folder, narrow (ANSI), no trailing separator.
  const std::string& app_data_path() const { return app_data_path_; }
  // Temporary folder, wide, ends with a separator.
  const std::wstring& temp_path() const { return temp_path_; }

 protected:
  std::atomic<HWND> hwnd_{nullptr};
  std::string app_data_path_;
  std::wstring temp_path_;
};
