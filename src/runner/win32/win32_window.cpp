/*
 * Opens a top-level Win32 window scaled for its monitor and routes its messages to the owning
 * object. Open() passes the object to CreateWindowExW; WindowProcedure stores that pointer in the
 * window's user data on WM_NCCREATE, and later messages reach HandleMessage through it. The window
 * can end through Close() or by a WM_DESTROY from elsewhere, and both paths run
 * OnWindowDestroyed(). The class registration is shared by all instances through two file-level
 * variables.
 */
#include "win32_window.h"

#include "core/window_rules.h"
#include "engine_win32.h"

#include <dwmapi.h>

#include <optional>

namespace qv::runner {

namespace {

constexpr const wchar_t* windowClassName = L"VELBROOK_QUORVIN_RUNNER_WINDOW";
constexpr int iconResource = 101;
constexpr DWORD immersiveDarkModeAttribute = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

// Counts Win32Window objects, not open windows: an object that has never opened a window, or has
// closed it, still keeps the class registered.
int liveWindowCount = 0;
bool classRegistered = false;

// Looks the function up at run time, because a static import would stop the program from loading
// on systems that lack it. The call belongs in WM_NCCREATE, before the non-client area is first
// laid out.
void EnableNonClientScaling(HWND window)
{
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (!user32) {
        return;
    }
    using EnableFunction = BOOL(WINAPI*)(HWND);
    // Missing before Windows 10 1607: skipped.
    if (auto enable = reinterpret_cast<EnableFunction>(
            reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")))) {
        enable(window);
    }
    FreeLibrary(user32);
}

} // namespace

void ApplyTitleBarTheme(HWND window)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme",
                                        RRF_RT_REG_DWORD,
                                        nullptr,
                                        &value,
                                        &size);
    // The value counts only if the read succeeded; a missing entry or one that is not a DWORD
    // becomes nullopt, so the initial 0 is never taken for a setting.
    const std::optional<bool> dark =
        darkTitleBar(status == ERROR_SUCCESS ? std::optional<std::uint32_t>(value) : std::nullopt);
    if (!dark) {
        return;
    }
    const BOOL enable = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &enable, sizeof(enable));
}

Win32Window::Win32Window()
{
    ++liveWindowCount;
}

Win32Window::~Win32Window()
{
    // Decrement first, so that the check at the end of Close() can see zero for the last object.
    // Virtual calls made from here no longer reach a derived class, so overrides of
    // OnWindowDestroyed() run only if the window is closed earlier.
    --liveWindowCount;
    Close();
}

void Win32Window::UnregisterClassWhenUnused()
{
    if (liveWindowCount == 0 && classRegistered) {
        UnregisterClassW(windowClassName, GetModuleHandleW(nullptr));
        classRegistered = false;
    }
}

bool Win32Window::Open(const std::wstring& title, Point origin, Size size)
{
    // Reopening replaces the current window. If quit-on-destroy is set, destroying the old one
    // also posts the quit message.
    Close();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = WindowProcedure;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(iconResource));
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        windowClass.lpszClassName = windowClassName;
        RegisterClassW(&windowClass);
        classRegistered = true;
    }
    const POINT physicalOrigin{origin.x, origin.y};
    // The nearest monitor is used when the origin lies off every screen, so a DPI can still be
    // looked up.
    const unsigned dpi = engine::win32::dpiForMonitor(MonitorFromPoint(physicalOrigin, MONITOR_DEFAULTTONEAREST));
    const WindowRect rect = scaledWindowRect(dpi, origin.x, origin.y, size.width, size.height);
    HWND window = CreateWindowExW(0,
                                  windowClassName,
                                  title.c_str(),
                                  WS_OVERLAPPEDWINDOW,
                                  rect.x,
                                  rect.y,
                                  rect.width,
                                  rect.height,
                                  nullptr,
                                  nullptr,
                                  instance,
                                  this);
    if (!window) {
        return false;
    }
    ApplyTitleBarTheme(window);
    return OnWindowCreated();
}

void Win32Window::Close()
{
    // When a window exists, DestroyWindow sends WM_DESTROY synchronously and the hook runs a
    // second time, so overrides must tolerate repeated calls, and calls with no window open.
    OnWindowDestroyed();
    if (m_window) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    UnregisterClassWhenUnused();
}

RECT Win32Window::ClientArea() const
{
    RECT rect{};
    GetClientRect(m_window, &rect);
    return rect;
}

void Win32Window::AttachContent(HWND child)
{
    m_child = child;
    SetParent(child, m_window);
    const RECT rect = ClientArea();
    MoveWindow(child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    SetFocus(child);
}

void Win32Window::ShowNormal()
{
    ShowWindow(m_window, SW_SHOWNORMAL);
}

// An override that returns false makes Open() return false, but the window stays until Close() or
// the destructor.
bool Win32Window::OnWindowCreated()
{
    return true;
}

void Win32Window::OnWindowDestroyed() {}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientScaling(window);
        // Set before CreateWindowExW returns, so handlers that run during creation can already use
        // the handle.
        self->m_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->HandleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        m_window = nullptr;
        OnWindowDestroyed();
        UnregisterClassWhenUnused();
        if (m_postQuitOnDestroy) {
            PostQuitMessage(0);
        }
        return 0;
    case WM_SIZE:
        if (m_child) {
            const RECT rect = ClientArea();
            MoveWindow(m_child, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (m_child) {
            SetFocus(m_child);
        }
        return 0;
    case WM_DPICHANGED: {
        // Windows suggests edges, while SetWindowPos wants a size: left 100 and right 900 give
        // width 800. The resulting WM_SIZE then refits the child.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window,
                     nullptr,
                     suggested->left,
                     suggested->top,
                     suggested->right - suggested->left,
                     suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplyTitleBarTheme(window);
        return 0;
    default:
        // Messages that follow WM_DESTROY find m_window already null, so the handle passed in is
        // used.
        return DefWindowProcW(m_window ? m_window : window, message, wparam, lparam);
    }
}

} // namespace qv::runner
