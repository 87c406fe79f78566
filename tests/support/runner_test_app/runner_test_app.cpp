// Stands in for the application library in the runner's end-to-end tests: it records what it was
// started with, calls the native channel and closes the window, all written to the file named by
// QV_TEST_APP_RECORD (one "key=value" line each). With QV_TEST_APP_PLAY (a sound file) it plays
// that sound in a loop through the audio plug-in, as an alarm does, and closes the window while
// it sounds.

#include "engine/app_host.h"
#include "engine/messenger.h"
#include "engine/plugin_registry.h"
#include "plugins/audio_player/audio_player.h"

#include <QFile>
#include <QLabel>
#include <QTimer>

#include <dlfcn.h>

#include <cstdio>

namespace {

void record(const QString& line)
{
    QFile file(qEnvironmentVariable("QV_TEST_APP_RECORD"));
    if (file.open(QIODevice::Append)) {
        file.write(line.toUtf8() + "\n");
    }
}

QString ownLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownLibraryPath), &info) == 0 || !info.dli_fname) {
        return {};
    }
    return QString::fromLocal8Bit(info.dli_fname);
}

QString replyText(const qv::engine::MethodReply& reply)
{
    switch (reply.kind) {
    case qv::engine::MethodReply::Kind::Success:
        return QStringLiteral("success");
    case qv::engine::MethodReply::Kind::Error:
        return QStringLiteral("error ") + QString::fromStdString(reply.error.code);
    default:
        return QStringLiteral("not implemented");
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
qv_app_main(qv::engine::AppHost* host, int argc, const char* const* argv)
{
    record(QStringLiteral("library=") + ownLibraryPath());
    record(QStringLiteral("argc=%1").arg(argc));
    for (int i = 0; i < argc; ++i) {
        record(QStringLiteral("arg=") + QString::fromUtf8(argv[i]));
    }
    QWidget* window = host->view()->window();
    record(QStringLiteral("visible at start=%1").arg(window->isVisible()));
    record(QStringLiteral("title=") + window->windowTitle());

    auto* root = new QLabel(QStringLiteral("runner test app"));
    root->setAlignment(Qt::AlignCenter);
    QObject::connect(root, &QObject::destroyed, [] {
        std::fputs("test app: view destroyed\n", stderr);
        std::fflush(stderr);
    });
    host->setRootWidget(root);

    qv::engine::MethodChannel channel(host->messenger(), "com.velbrook.app/windows_native");
    channel.invokeMethod("acquireAlarmMaximumVolume", {}, [](const qv::engine::MethodReply& reply) {
        record(QStringLiteral("acquire=") + replyText(reply));
    });
    channel.invokeMethod("getCapsLockState", {}, [](const qv::engine::MethodReply& reply) {
        record(QStringLiteral("caps=") + replyText(reply));
    });

    const QString sound = qEnvironmentVariable("QV_TEST_APP_PLAY");
    if (!sound.isEmpty()) {
        auto* factory = host->plugins().lookup<qv::plugins::AudioPlayerFactory>();
        std::shared_ptr<qv::plugins::AudioPlayer> player = factory ? factory->createPlayer() : nullptr;
        if (!player) {
            record(QStringLiteral("play=no player"));
        } else {
            player->setReleaseMode(qv::plugins::AudioReleaseMode::loop, [](const auto&) {});
            player->play(sound.toStdString(), [window, player, host](const std::optional<std::string>& error) {
                record(QStringLiteral("play=") + (error ? QString::fromStdString(*error) : QStringLiteral("success")));
                // As an alarm that sounds on: its own stream is raised too.
                qv::engine::MethodChannel(host->messenger(), "com.velbrook.app/windows_native")
                    .invokeMethod("enforceAlarmMaximumVolume", {}, [](const qv::engine::MethodReply& reply) {
                        record(QStringLiteral("enforce=") + replyText(reply));
                    });
                // Closed in the middle of the sound, with the alarm volume held.
                const int closeMs = qEnvironmentVariableIsSet("QV_TEST_APP_CLOSE_MS")
                                        ? qEnvironmentVariableIntValue("QV_TEST_APP_CLOSE_MS")
                                        : 300;
                QTimer::singleShot(closeMs, window, [window] { window->close(); });
            });
        }
    }

    host->addPostFrameCallback([window] {
        // After the runner's own frame callback has had its turn.
        QTimer::singleShot(0, window, [window] {
            record(QStringLiteral("visible after frame=%1").arg(window->isVisible()));
            record(QStringLiteral("geometry=%1,%2 %3x%4")
                       .arg(window->x())
                       .arg(window->y())
                       .arg(window->width())
                       .arg(window->height()));
            if (qEnvironmentVariableIsSet("QV_TEST_APP_CLOSE")) {
                window->close();
            }
        });
    });
    return 0;
}
