#include "core/command_line.h"
#include "engine/engine.h"
#include "native_channel_stand_in.h"
#include "plugins/plugin_registrant.h"
#include "runner_window.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    // Taken before the platform object consumes its own options from argv.
    const std::vector<std::string> arguments = qv::runner::argumentsAfterProgramName(argc, argv);

    if (!qv::engine::initializePlatform(argc, argv)) {
        std::fprintf(stderr, "Tavrin: cannot open a display\n");
        return 1;
    }

    auto project = qv::engine::EngineProject::fromDataFolder(qv::engine::executableDirectory(), "data");
    project.entrypointArguments = arguments;

    const QSize initialSize(1280, 720);
    qv::runner::RunnerWindow window(QStringLiteral("Tavrin"), initialSize);

    std::string error;
    auto controller = qv::engine::ViewController::create(initialSize.width(), initialSize.height(), project, &error);
    if (!controller || !controller->engine() || !controller->view()) {
        std::fprintf(stderr, "Tavrin: cannot create the engine: %s\n", error.c_str());
        return 1;
    }
    window.setContent(static_cast<QWidget*>(controller->view()));
    qv::plugins::registerPlugins(controller->engine()->plugins());
    // Before the application starts (on the next turn of the event loop), so its first native
    // call already finds the handler.
    qv::runner::NativeChannelStandIn nativeChannel;
    nativeChannel.install(controller->engine()->messenger());

    // Smoke runs (tests, CI) close the window right after it appears.
    const bool closeAfterFirstFrame = qEnvironmentVariableIsSet("QV_RUNNER_CLOSE_AFTER_FIRST_FRAME");
    controller->engine()->setNextFrameCallback([&window, closeAfterFirstFrame] {
        window.show();
        if (closeAfterFirstFrame) {
            std::fputs("Tavrin: window shown after the first frame\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, &window, &QWidget::close);
        }
    });
    controller->engine()->forceRedraw();

    const int code = qv::engine::runMessageLoop();
    controller.reset();
    return code;
}
