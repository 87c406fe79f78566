// A stand-in for the engine library's runner-facing interface, so that the Windows runner links
// and its own code is checked without the engine: the view controller has an engine with a real
// messenger and plug-in registry and a plain child window as its view. Not shipped.

#include "engine_win32.h"

namespace qv::engine {

namespace {

class StubEngine : public Engine
{
public:
    PluginRegistry& plugins() override
    {
        return m_plugins;
    }

    BinaryMessenger& messenger() override
    {
        return m_messenger;
    }

    void setNextFrameCallback(std::function<void()> callback) override
    {
        m_nextFrame = std::move(callback);
    }

    void forceRedraw() override
    {
        if (auto callback = std::move(m_nextFrame)) {
            m_nextFrame = nullptr;
            callback();
        }
    }

private:
    BinaryMessenger m_messenger;
    PluginRegistry m_plugins{m_messenger};
    std::function<void()> m_nextFrame;
};

class StubViewController : public ViewController
{
public:
    StubViewController(int width, int height)
        : m_view(CreateWindowExW(0,
                                 L"STATIC",
                                 L"",
                                 WS_CHILD | WS_VISIBLE,
                                 0,
                                 0,
                                 width,
                                 height,
                                 HWND_MESSAGE,
                                 nullptr,
                                 GetModuleHandleW(nullptr),
                                 nullptr))
    {
    }

    ~StubViewController() override
    {
        if (m_view) {
            DestroyWindow(m_view);
        }
    }

    Engine* engine() override
    {
        return &m_engine;
    }

    void* view() override
    {
        return m_view;
    }

private:
    StubEngine m_engine;
    HWND m_view;
};

} // namespace

EngineProject EngineProject::fromDataFolder(const std::string& executableDir, const std::string& folder)
{
    EngineProject project;
    project.dataPath = executableDir + "\\" + folder;
    project.assetsPath = project.dataPath + "\\assets";
    project.icuDataPath = project.dataPath + "\\icudtl.dat";
    project.aotLibraryPath = project.dataPath + "\\app.so";
    return project;
}

std::unique_ptr<ViewController> ViewController::create(int width, int height, const EngineProject&, std::string*)
{
    return std::make_unique<StubViewController>(width, height);
}

namespace win32 {

unsigned dpiForMonitor(HMONITOR)
{
    return 96;
}

HWND viewWindow(ViewController& controller)
{
    return static_cast<HWND>(controller.view());
}

bool handleTopLevelWindowMessage(ViewController&, HWND, UINT, WPARAM, LPARAM, LRESULT*)
{
    return false;
}

void reloadSystemFonts(Engine&) {}

void resynchronizeOutputStreams() {}

} // namespace win32

} // namespace qv::engine
