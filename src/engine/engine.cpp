/*
 * Loads an application library, lets it fill a Qt view and reports drawn frames to both the runner
 * and the application. After initializePlatform(), ViewController::create() builds the view and
 * the host and loads the library, whose entry runs on the next turn of the event loop. The
 * application then sets its root widget, which schedules the first frame. Frame callbacks from
 * either side share one queue in EngineView and run once, after a paint.
 */
#include "engine_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace qv::engine {

// Only composes paths and does not check that they exist; load() does so for the library.
// "/opt/app" and "data" give "/opt/app/data/assets" for the assets. The entry arguments stay empty
// for the caller to fill in.
EngineProject EngineProject::fromDataFolder(const std::string& executableDir, const std::string& folder)
{
    const QDir base(QString::fromStdString(executableDir));
    const QString data = base.absoluteFilePath(QString::fromStdString(folder));
    EngineProject project;
    project.dataPath = data.toStdString();
    project.assetsPath = QDir(data).absoluteFilePath(QStringLiteral("assets")).toStdString();
    project.icuDataPath = QDir(data).absoluteFilePath(QStringLiteral("icudtl.dat")).toStdString();
    project.aotLibraryPath = QDir(data).absoluteFilePath(QStringLiteral("app.so")).toStdString();
    return project;
}

EngineView::EngineView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void EngineView::setRoot(QWidget* root)
{
    if (m_root == root) {
        return;
    }
    // The old root loses the filter at once, so its remaining paints no longer count as frames.
    // Its deletion waits for the event loop, as the call may come from one of its own handlers.
    if (m_root) {
        m_root->removeEventFilter(this);
        m_root->deleteLater();
    }
    m_root = root;
    if (m_root) {
        layout()->addWidget(m_root);
        m_root->installEventFilter(this);
    }
    scheduleFrame();
}

void EngineView::addFrameCallback(std::function<void()> callback)
{
    m_frameCallbacks.push_back(std::move(callback));
    // The callback needs a frame to follow it, so one is requested even if nothing has changed on
    // screen.
    scheduleFrame();
}

void EngineView::scheduleFrame()
{
    // Requests made before the frame is drawn merge into one. The timer is bound to the view and
    // is dropped with it.
    if (m_frameScheduled) {
        return;
    }
    m_frameScheduled = true;
    QTimer::singleShot(0, this, [this] { drawFrame(); });
}

void EngineView::drawFrame()
{
    // Cleared before drawing, so that a request made while drawing schedules another frame.
    m_frameScheduled = false;
    if (!m_root) {
        return; // setRoot() schedules the first frame
    }
    // update() only queues a paint. The frame is reported later, when eventFilter() sees the
    // root's paint event.
    if (isVisible()) {
        update();
        if (m_root) {
            m_root->update();
        }
        return;
    }
    // A hidden window paints nothing, yet the runner waits for a first frame before showing it:
    // render once offscreen, which drives the same paint events.
    const QSize size = this->size().isEmpty() ? QSize(1, 1) : this->size();
    if (layout()) {
        // Gives the root its geometry now, since the layout of a window not yet shown may still be
        // pending.
        layout()->activate();
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    render(&image);
    // The render usually reports the frame already through the event filter, and this call then
    // does nothing. It covers a root that got no paint event.
    frameDrawn();
}

void EngineView::paintEvent(QPaintEvent*)
{
    // Nothing of the application is drawn before it has set its root: that is not a frame yet.
}

bool EngineView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the event before the root handles it, which is why frameDrawn() queues the
    // callbacks instead of calling them.
    if (watched == m_root && event->type() == QEvent::Paint) {
        frameDrawn();
    }
    return QWidget::eventFilter(watched, event);
}

void EngineView::frameDrawn()
{
    if (m_frameCallbacks.empty() || m_frameNotifyQueued) {
        return;
    }
    // Callbacks run after the paint has finished, never inside it.
    m_frameNotifyQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_frameNotifyQueued = false;
        // The list is emptied before the calls, which makes each callback one-shot. One added by a
        // running callback goes into the new list and waits for the next frame.
        auto callbacks = std::exchange(m_frameCallbacks, {});
        for (auto& callback : callbacks) {
            callback();
        }
    });
}

EngineHost::EngineHost(const EngineProject& project, EngineView* view)
    : m_project(project)
    , m_view(view)
{
    m_plugins.setView(view);
}

void EngineHost::setNextFrameCallback(std::function<void()> callback)
{
    m_view->addFrameCallback(std::move(callback));
}

void EngineHost::forceRedraw()
{
    m_view->scheduleFrame();
}

QWidget* EngineHost::view()
{
    return m_view;
}

void EngineHost::setRootWidget(QWidget* root)
{
    m_view->setRoot(root);
}

void EngineHost::addPostFrameCallback(std::function<void()> callback)
{
    m_view->addFrameCallback(std::move(callback));
}

std::string EngineHost::assetsPath() const
{
    return m_project.assetsPath;
}

bool EngineHost::load(std::string* error)
{
    const QString path = QString::fromStdString(m_project.aotLibraryPath);
    if (!QFileInfo::exists(path)) {
        if (error) {
            *error = "application library not found: " + m_project.aotLibraryPath;
        }
        return false;
    }
    m_library.setFileName(path);
    if (!m_library.load()) {
        if (error) {
            *error = m_library.errorString().toStdString();
        }
        return false;
    }
    // Stays null unless every step succeeds. start() calls it without a test, so load() must have
    // returned true before.
    m_entry = reinterpret_cast<AppEntry>(m_library.resolve(appEntrySymbol));
    if (!m_entry) {
        if (error) {
            *error = std::string("application library has no entry ") + appEntrySymbol;
        }
        return false;
    }
    return true;
}

void EngineHost::start()
{
    // The pointers refer to the strings in m_project, which the host keeps. The array holds just
    // these arguments: two give argc 2, with no program name in front and no null at the end.
    std::vector<const char*> argv;
    argv.reserve(m_project.entrypointArguments.size());
    for (const auto& argument : m_project.entrypointArguments) {
        argv.push_back(argument.c_str());
    }
    m_entry(this, static_cast<int>(argv.size()), argv.data());
}

namespace {

class QtViewController : public ViewController
{
public:
    QtViewController(int width, int height, const EngineProject& project)
        : m_view(new EngineView)
        , m_host(project, m_view)
    {
        // Sets the size before the first frame, which is rendered at this size while the window is
        // still hidden.
        m_view->resize(width, height);
    }

    ~QtViewController() override
    {
        // The application's widgets go before the library that holds their code is unloaded.
        delete m_view.data();
    }

    bool load(std::string* error)
    {
        if (!m_host.load(error)) {
            return false;
        }
        // The runner registers its plug-ins after creating the controller; the application starts
        // on the next turn of the loop so that it finds them.
        QTimer::singleShot(0, m_view, [this] { m_host.start(); });
        return true;
    }

    Engine* engine() override
    {
        return &m_host;
    }

    void* view() override
    {
        return m_view.data();
    }

private:
    // Declared before the host because the host's constructor receives this pointer.
    QPointer<EngineView> m_view;
    EngineHost m_host;
};

} // namespace

std::unique_ptr<ViewController>
ViewController::create(int width, int height, const EngineProject& project, std::string* error)
{
    // Qt widgets cannot be created without an application object, so this is checked before the
    // view is built.
    if (!QApplication::instance()) {
        if (error) {
            *error = "the platform is not initialised";
        }
        return nullptr;
    }
    auto controller = std::make_unique<QtViewController>(width, height, project);
    if (!controller->load(error)) {
        return nullptr;
    }
    return controller;
}

namespace {

std::function<void(std::exception_ptr)>& eventErrorHandler()
{
    // A local static exists from its first use, so a handler can be set before the application
    // object is created.
    static std::function<void(std::exception_ptr)> handler;
    return handler;
}

// Exceptions must not cross Qt's event dispatch (that aborts the process): they are caught here
// and handed to the application's error zone.
class EngineApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (eventErrorHandler()) {
                eventErrorHandler()(std::current_exception());
            } else {
                qWarning("uncaught exception in an event handler");
            }
            // The event is reported as not handled, and the loop goes on with the next one.
            return false;
        }
    }
};

} // namespace

void setEventErrorHandler(std::function<void(std::exception_ptr)> handler)
{
    eventErrorHandler() = std::move(handler);
}

bool initializePlatform(int& argc, char** argv)
{
    if (QApplication::instance()) {
        return true;
    }
    // Qt keeps referring to argc and argv, so both must stay valid as long as the application
    // object does.
    new EngineApplication(argc, argv); // lives until the process ends
    return QApplication::instance() != nullptr;
}

int runMessageLoop()
{
    return QApplication::exec();
}

std::string executableDirectory()
{
    // Qt needs the application object for this path, so initializePlatform() comes first.
    return QCoreApplication::applicationDirPath().toStdString();
}

} // namespace qv::engine
