/*
 * Runs a throwaway PulseAudio daemon for as long as one object lives and drives it through the
 * pactl command line. The constructor starts the daemon and blocks until it answers or fails; the
 * cause of a failure is kept as text, so a test looks at that before it uses the rest. Each
 * reading starts fresh pactl processes aimed at the daemon's socket and parses what they print, so
 * no level is cached between calls. The destructor ends the daemon before the temporary folder
 * that holds the socket goes away.
 */
#pragma once

#include "test_support.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <ostream>
#include <vector>

namespace qv::test {

// A PulseAudio daemon of the test's own, on a socket in a temporary folder, whose default output
// is a null sink "alarm_out" (two channels). No stream-restore or other start-up script runs, so
// every level is the one the test set. pactl reads and sets levels on it as a user would.
class PrivatePulseServer
{
public:
    struct Levels
    {
        std::vector<int> percents; // one per channel
        bool muted = false;

        // Vector equality also compares the number of channels, so {50} and {50, 50} differ.
        bool operator==(const Levels&) const = default;

        friend std::ostream& operator<<(std::ostream& out, const Levels& levels)
        {
            for (const int percent : levels.percents) {
                out << percent << "% ";
            }
            return out << (levels.muted ? "muted" : "unmuted");
        }
    };

    PrivatePulseServer()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
            m_failure = QStringLiteral("pulseaudio or pactl is not installed");
            return;
        }
        m_socket = m_dir.filePath(QStringLiteral("pulse.sock"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With its own home and runtime folder the daemon neither reads nor writes the user's
        // sound settings. An inherited PULSE_SERVER would name another server, so it is removed.
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::MergedChannels);
        // -n skips the default start-up script, which leaves just the two modules loaded here.
        // --daemonize=no keeps the daemon a direct child, so QProcess can watch and end it, and
        // the idle time of -1 keeps it up between pactl calls, when no client is connected.
        m_daemon.start(program,
                       {QStringLiteral("-n"),
                        QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"),
                        QStringLiteral("--disable-shm=yes"),
                        QStringLiteral("-L"),
                        QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(m_socket),
                        QStringLiteral("-L"),
                        QStringLiteral("module-null-sink sink_name=alarm_out channels=2")});
        // The socket file alone does not prove that the null sink is ready, so the wait also needs
        // a level to be read back. A daemon that exits ends the wait early with true, which is why
        // isRunning() is asked again below.
        const bool up = waitUntil([this] { return !isRunning() || (QFileInfo::exists(m_socket) && sinkLevels()); },
                                  std::chrono::seconds(10));
        if (!up || !isRunning()) {
            m_failure =
                QStringLiteral("the private sound server did not start: ") + QString::fromUtf8(m_daemon.readAll());
            stop();
        }
    }

    ~PrivatePulseServer()
    {
        stop();
    }

    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // QProcess::Starting counts as running too, so the constructor's wait does not give up before
    // the process is up.
    [[nodiscard]] bool isRunning() const
    {
        return m_daemon.state() != QProcess::NotRunning;
    }

    // Empty when the constructor succeeded; it is not updated if the daemon ends later.
    [[nodiscard]] const QString& failure() const
    {
        return m_failure;
    }

    // For PULSE_SERVER or libpulse's server argument.
    [[nodiscard]] QString address() const
    {
        return QStringLiteral("unix:") + m_socket;
    }

    // pactl's standard output; nullopt when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const
    {
        QProcess tool;
        tool.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
        // waitForFinished() is also false when pactl could not be started. After a timeout the
        // QProcess destructor kills the tool.
        if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            return std::nullopt;
        }
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // The default output as pactl reads it back.
    std::optional<Levels> sinkLevels() const
    {
        const auto volume = pactl({QStringLiteral("get-sink-volume"), QStringLiteral("@DEFAULT_SINK@")});
        const auto mute = pactl({QStringLiteral("get-sink-mute"), QStringLiteral("@DEFAULT_SINK@")});
        if (!volume || !mute) {
            return std::nullopt;
        }
        // Just the first line holds the volumes; 50% left and 100% right give {50, 100}.
        return Levels{percentsIn(volume->section(QLatin1Char('\n'), 0, 0)), mute->contains(QStringLiteral("yes"))};
    }

    // One playback stream ("sink input") by its index, read from pactl's listing.
    std::optional<Levels> streamLevels(const QString& index) const
    {
        const auto listing = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
        if (!listing) {
            return std::nullopt;
        }
        // Each piece starts with the rest of its heading line, the index. Comparing that whole
        // line keeps "1" from matching stream 12.
        for (const QString& block : listing->split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts)) {
            if (block.section(QLatin1Char('\n'), 0, 0).trimmed() != index) {
                continue;
            }
            Levels levels;
            for (const QString& line : block.split(QLatin1Char('\n'))) {
                const QString trimmed = line.trimmed();
                if (trimmed.startsWith(QStringLiteral("Mute:"))) {
                    levels.muted = trimmed.contains(QStringLiteral("yes"));
                } else if (trimmed.startsWith(QStringLiteral("Volume:"))) {
                    levels.percents = percentsIn(trimmed);
                }
            }
            return levels;
        }
        return std::nullopt;
    }

    // The indexes of the playback streams, in the server's order.
    QStringList streams() const
    {
        QStringList indexes;
        const auto listing = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        // A failed pactl gives an empty list, the same as no streams.
        for (const QString& line : listing.value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            indexes << line.section(QLatin1Char('\t'), 0, 0);
        }
        return indexes;
    }

private:
    static std::vector<int> percentsIn(const QString& text)
    {
        std::vector<int> percents;
        static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
        for (auto it = percent.globalMatch(text); it.hasNext();) {
            percents.push_back(it.next().captured(1).toInt());
        }
        return percents;
    }

    // Does nothing once the daemon has ended, so the destructor may call it again after a failed
    // start.
    void stop()
    {
        if (isRunning()) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(10000)) {
                m_daemon.kill();
                m_daemon.waitForFinished(5000);
            }
        }
    }

    // Declared before the daemon, so it is destroyed after it.
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_daemon;
    QString m_failure;
};

} // namespace qv::test
