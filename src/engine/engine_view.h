#pragma once

#include "app_host.h"
#include "engine.h"

#include <QLibrary>
#include <QWidget>

#include <memory>
#include <vector>

namespace qv::engine {

// The view that hosts the application's root widget and reports drawn frames.
class EngineView : public QWidget
{
    Q_OBJECT

public:
    explicit EngineView(QWidget* parent = nullptr);

    void setRoot(QWidget* root);

    [[nodiscard]] QWidget* root() const
    {
        return m_root;
    }

    void addFrameCallback(std::function<void()> callback);
    void scheduleFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void frameDrawn();
    void drawFrame();

    QWidget* m_root = nullptr;
    std::vector<std::function<void()>> m_frameCallbacks;
    bool m_frameScheduled = false;
    bool m_frameNotifyQueued = false;
};

// The engine and its host side for the application.
class EngineHost : public Engine, public AppHost
{
public:
    EngineHost(const EngineProject& project, EngineView* view);

    PluginRegistry& plugins() override
    {
        return m_plugins;
    }

    BinaryMessenger& messenger() override
    {
        return m_messenger;
    }

    void setNextFrameCallback(std::function<void()> callback) override;
    void forceRedraw() override;

    QWidget* view() override;
    void setRootWidget(QWidget* root) override;
    void addPostFrameCallback(std::function<void()> callback) override;
    std::string assetsPath() const override;

    // Loads the application library; false with the reason when it cannot.
    bool load(std::string* error);

    // Calls the application's entry with the project's arguments.
    void start();

private:
    EngineProject m_project;
    EngineView* m_view;
    BinaryMessenger m_messenger;
    PluginRegistry m_plugins{m_messenger};
    QLibrary m_library;
    AppEntry m_entry = nullptr;
};

} // namespace qv::engine
