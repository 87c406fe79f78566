#include "core/command_line.h"
#include "engine/engine.h"
#include "plugins/plugin_registrant.h"
#include "runner_window.h"

#include <QApplication>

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

    controller->engine()->setNextFrameCallback([&window] { window.show(); });
    controller->engine()->forceRedraw();

    const int code = qv::engine::runMessageLoop();
    controller.reset();
    return code;
}
