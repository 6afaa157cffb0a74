// Window handles and message queues, the stand-in for the Win32 window-message calls.
//
// Every thread that creates a window, pumps messages or sends across threads gets one message
// queue, owned by that thread and destroyed when the thread ends. A window handle belongs to the
// thread that created it; handles are small numbers looked up in a table, never pointers, so a
// stale or destroyed handle is detected and a message to it is dropped.
//
// What blocks and what does not:
//  - SendMessageW on the owner thread calls the window procedure directly. From another thread
//    it queues the message and blocks until the owner thread has run the procedure, then
//    returns its result; a pointer payload therefore stays valid for the whole call. While
//    blocked, the sender still handles messages sent to its own windows (no send-send deadlock).
//    It is released with 0 when the window is destroyed or its owner thread ends first.
//  - PostMessageW / PostThreadMessageW / PostQuitMessage queue and return at once.
//  - GetMessageW blocks until a posted message arrives; PeekMessageW never blocks. Both run the
//    procedures of messages sent from other threads before looking at posted ones.
//  - DispatchMessageW runs the procedure of a posted message on the calling thread.
// All functions may be called from any thread. Window procedures always run on the owner thread
// and never under an internal lock, so they may call any of these functions again (nested loops).
// A GUI event loop drains the queue when QueueWakeFd() becomes readable or the wake callback
// fires, by calling PeekMessageW(PM_REMOVE) + DispatchMessageW until it returns FALSE.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win_types.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// The window procedure: called on the owner thread only.
using WNDPROC_FN = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Win32-shaped calls.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Posts to the queue of the thread with that id (see zelt::platform::CurrentThreadId()).
BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
// Posts WM_QUIT with the exit code as wParam to the calling thread's queue.
void PostQuitMessage(int exit_code);
// Returns FALSE when WM_QUIT was retrieved, TRUE for any other message. `hwnd` non-null
// restricts to that window's messages; min/max 0/0 take every message number.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT msg_min, UINT msg_max);
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT msg_min, UINT msg_max, UINT remove);
LRESULT DispatchMessageW(const MSG* msg);
inline BOOL TranslateMessage(const MSG*) { return FALSE; }
BOOL IsWindow(HWND hwnd);
// Only the owner thread may destroy a window; it receives WM_DESTROY then WM_NCDESTROY.
// Messages still queued for it are dropped and blocked senders are released with 0.
BOOL DestroyWindow(HWND hwnd);
// In-process lookup by class and title; a null argument matches any.
HWND FindWindowW(const wchar_t* class_name, const wchar_t* title);
BOOL SetWindowTextW(HWND hwnd, const wchar_t* title);

namespace zelt::platform {

// Creates a window owned by the calling thread.
HWND CreateMessageWindow(WNDPROC_FN proc, const std::wstring& class_name = L"",
                         const std::wstring& title = L"");

// A small per-process id of the calling thread, for PostThreadMessageW.
DWORD CurrentThreadId();

// The id of the window's owner thread, or 0 for an invalid handle.
DWORD WindowOwnerThread(HWND hwnd);

// An eventfd of the calling thread's queue: readable while the queue holds something to handle.
// Owned by the queue; do not close it. Draining the queue makes it unreadable again.
int QueueWakeFd();

// Called (from the posting/sending thread, outside any internal lock) each time something is
// queued for the calling thread's queue. Replaces any previous callback; an empty one removes it.
void SetQueueWakeCallback(std::function<void()> wake);

// Waits until the calling thread's queue has something to handle or the time passes; runs
// messages sent from other threads meanwhile. True when a posted message is waiting.
bool WaitMessageFor(std::chrono::milliseconds timeout);

}  // namespace zelt::platform
