#pragma once

#include <windows.h>

#include <string>

namespace qv::runner {

// A DPI-aware top-level window. The window class is registered by the first window opened and
// unregistered when the last live window has gone.
class Win32Window
{
public:
    struct Point
    {
        int x;
        int y;
    };

    struct Size
    {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden; origin and size in 96-DPI units.
    bool Open(const std::wstring& title, Point origin, Size size);
    void Close();
    RECT ClientArea() const;

    HWND WindowHandle() const
    {
        return m_window;
    }

    void AttachContent(HWND child);

    void SetPostQuitOnDestroy(bool flag)
    {
        m_postQuitOnDestroy = flag;
    }

    void ShowNormal();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnWindowCreated();
    virtual void OnWindowDestroyed();

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static void UnregisterClassWhenUnused();

    HWND m_window = nullptr;
    HWND m_child = nullptr;
    bool m_postQuitOnDestroy = false;
};

// Dark or light title bar after the user's app theme; unchanged when it cannot be read.
void ApplyTitleBarTheme(HWND window);

} // namespace qv::runner
