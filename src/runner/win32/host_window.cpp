#include "host_window.h"

#include "core/alarm_volume_guard.h"
#include "core/native_channel_handler.h"
#include "engine_win32.h"

#include <array>

namespace qv::runner {

namespace {

// The plug-ins by registrar name, in the order they are registered (audio player, network
// connectivity, file saver, WebRTC, live-stream client, device identifier, screen retriever,
// window manager); a plug-in not built for this platform has no row. Secure storage lives in the
// application.
constexpr std::array pluginRegistrarNames = {
    "audioplayers",
    "live_stream_client",
    "platform_device_id",
    "screen_retriever",
    "window_manager",
};

} // namespace

HostWindow::HostWindow(const engine::EngineProject& project, NativePlatform& platform, AlarmVolumeGuard& alarmVolume)
    : m_project(project)
    , m_platform(platform)
    , m_alarmVolume(alarmVolume)
{
}

HostWindow::~HostWindow()
{
    m_viewController.reset();
}

bool HostWindow::OnWindowCreated()
{
    if (!Win32Window::OnWindowCreated()) {
        return false;
    }
    const RECT frame = ClientArea();
    m_viewController = engine::ViewController::create(frame.right - frame.left, frame.bottom - frame.top, m_project);
    if (!m_viewController || !m_viewController->engine() || !m_viewController->view()) {
        return false;
    }
    engine::Engine& engine = *m_viewController->engine();
    for (const char* name : pluginRegistrarNames) {
        (void)engine.plugins().registrarForPlugin(name);
    }
    m_nativeChannel = std::make_unique<NativeChannelHandler>(m_platform, m_alarmVolume, WindowHandle());
    registerNativeChannel(engine.messenger(), *m_nativeChannel);
    AttachContent(engine::win32::viewWindow(*m_viewController));
    engine.setNextFrameCallback([this] { ShowNormal(); });
    engine.forceRedraw();
    return true;
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_viewController) {
        LRESULT result = 0;
        if (engine::win32::handleTopLevelWindowMessage(*m_viewController, window, message, wparam, lparam, &result)) {
            return result;
        }
    }
    if (message == WM_FONTCHANGE && m_viewController && m_viewController->engine()) {
        engine::win32::reloadSystemFonts(*m_viewController->engine());
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void HostWindow::OnWindowDestroyed()
{
    // Closing the station never leaves the system at the alarm volume.
    (void)m_alarmVolume.release();
    m_viewController.reset();
    Win32Window::OnWindowDestroyed();
}

} // namespace qv::runner
