/*
 * Fills the base once: both per-user folders at construction, and the result window on request.
 */
#include "session/vantor.h"

#include "common/text.h"
#include "platform/paths.h"

Vantor::Vantor()
    : app_data_path_(zelt::platform::AppDataDir()), temp_path_(s2ws(zelt::platform::TempDir())) {}

Vantor::~Vantor() = default;

void Vantor::SetHWND(const HWND& hwnd) { hwnd_.store(hwnd, std::memory_order_relaxed); }
