#include "core/command_line.h"
#include "engine/engine.h"
#include "engine/frame_pacer.h"
#include "plugins/plugin_registrant.h"
#include "posix_native_channel.h"
#include "pulse_audio_system.h"
#include "runner_window.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    // Taken before the platform object consumes its own options from argv.
    const std::vector<std::string> arguments = qv::runner::argumentsAfterProgramName(argc, argv);

    // Qt's own event dispatcher rather than GLib's: nothing the station runs needs the GLib loop,
    // which is signalled with a write for every event posted, hundreds a second on a busy ward.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    if (!qv::engine::initializePlatform(argc, argv)) {
        std::fprintf(stderr, "Tavrin: cannot open a display\n");
        return 1;
    }

    // Resolved against the executable's own folder, never the working folder: a runner started
    // from elsewhere must not load whatever "data/app.so" lies there.
    auto project = qv::engine::EngineProject::fromDataFolder(qv::engine::executableDirectory(), "data");
    project.entrypointArguments = arguments;

    auto window =
        std::make_unique<qv::runner::RunnerWindow>(QStringLiteral("VelbrookQuorvin"), QPoint(10, 10), QSize(1440, 900));
    const QSize clientSize = window->size();

    std::string error;
    auto controller = qv::engine::ViewController::create(clientSize.width(), clientSize.height(), project, &error);
    if (!controller || !controller->engine() || !controller->view()) {
        std::fprintf(stderr, "Tavrin: cannot create the engine: %s\n", error.c_str());
        return 1;
    }
    qv::engine::Engine& engine = *controller->engine();
    qv::plugins::registerPlugins(engine.plugins());
    // Before the application starts (on the next turn of the event loop), so its first native
    // call already finds the handler. The alarm volume is the session sound server's; the runner
    // says what an alarm does to it, and once that there is none.
    qv::runner::PulseAudioSystem::Options sound;
    sound.trace = [](const std::string& change) {
        std::fprintf(stderr, "Tavrin: sound server: %s\n", change.c_str());
        std::fflush(stderr);
    };
    sound.unavailable = [](const std::string& reason) {
        std::fprintf(stderr, "Tavrin: no sound server (%s); alarms play at the volume the user set\n", reason.c_str());
        std::fflush(stderr);
    };
    qv::runner::PosixNativeChannel nativeChannel(window.get(),
                                                 std::make_unique<qv::runner::PulseAudioSystem>(std::move(sound)));
    nativeChannel.install(engine.messenger());
    window->setContent(static_cast<QWidget*>(controller->view()));
    qv::engine::paceStationFrames(window.get());

    // Closing never leaves the system at the alarm volume; then the engine and the application go.
    window->setOnDestroyed([&nativeChannel, &controller] {
        (void)nativeChannel.alarmVolume().release();
        controller.reset();
    });

    // Smoke runs (tests, CI) close the window right after it appears.
    const bool closeAfterFirstFrame = qEnvironmentVariableIsSet("QV_RUNNER_CLOSE_AFTER_FIRST_FRAME");
    qv::runner::RunnerWindow* shown = window.get();
    engine.setNextFrameCallback([shown, closeAfterFirstFrame] {
        shown->showNormal();
        if (closeAfterFirstFrame) {
            std::fputs("Tavrin: window shown after the first frame\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, shown, &QWidget::close);
        }
    });
    engine.forceRedraw();

    const int code = qv::engine::runMessageLoop();
    controller.reset();
    window.reset();
    return code;
}
