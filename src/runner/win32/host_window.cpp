#include "host_window.h"

#include "core/alarm_volume_guard.h"
#include "core/native_channel_handler.h"
#include "engine_win32.h"
#include "plugins/plugin_registrar_names.h"

namespace qv::runner {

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
    // None of the plug-ins has a Windows implementation in this build: each of the nine is
    // registered under its name, in the order every runner uses, and answers "not implemented".
    for (const char* name : plugins::pluginRegistrarNames) {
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
