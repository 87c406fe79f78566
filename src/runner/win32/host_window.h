#pragma once

#include "engine/engine.h"
#include "win32_window.h"

#include <memory>

namespace qv::runner {

class AlarmVolumeGuard;
class NativeChannelHandler;
class NativePlatform;

// The top-level window that hosts the engine's view with the application.
class HostWindow : public Win32Window
{
public:
    HostWindow(const engine::EngineProject& project, NativePlatform& platform, AlarmVolumeGuard& alarmVolume);
    ~HostWindow() override;

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;

private:
    engine::EngineProject m_project;
    NativePlatform& m_platform;
    AlarmVolumeGuard& m_alarmVolume;
    std::unique_ptr<NativeChannelHandler> m_nativeChannel;
    std::unique_ptr<engine::ViewController> m_viewController;
};

} // namespace qv::runner
