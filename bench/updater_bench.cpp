// A 100 MB update through QuorvinUpdater (extraction, backup, install, ready handshake, clean-up)
// against the plain work it cannot avoid: a bsdtar extraction of the same package plus one copy
// of the extracted tree. Goal: the update takes at most 1.5 times the reference; the ratio of
// the two mean times is printed after the table, once whole and once without the ready handshake
// (from the start of the new version to its ready file being read), whose pace is the updater's
// fixed 300 ms check and the new version's own start, not the update's work.
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int fileCount = 50;
constexpr std::size_t fileSize = 2 * 1024 * 1024; // 50 × 2 MB of incompressible data

struct Package
{
    QTemporaryDir root;
    fs::path zip;
    fs::path tree;

    Package()
    {
        tree = fs::path(root.path().toStdString()) / "tree";
        fs::create_directories(tree / "data");
        fs::copy_file(QV_FAKE_RUNNER_PATH, tree / "Tavrin");
        std::ofstream(tree / "runner_script.txt") << "ready";
        std::ofstream(tree / QV_ENGINE_LIBRARY_FILE) << "engine";
        std::mt19937_64 random(42);
        std::string block(fileSize, '\0');
        for (int i = 0; i < fileCount; ++i) {
            for (std::size_t j = 0; j + 8 <= block.size(); j += 8) {
                const auto value = random();
                std::memcpy(block.data() + j, &value, 8);
            }
            std::ofstream(tree / "data" / ("asset" + std::to_string(i) + ".bin"), std::ios::binary) << block;
        }
        zip = fs::path(root.path().toStdString()) / "package.zip";
        run("/usr/bin/bsdtar",
            {"-a", "-cf", QString::fromStdString(zip.string()), "-C", QString::fromStdString(tree.string()), "."});
    }

    static void run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            throw std::runtime_error(program.toStdString()
                                     + " failed: " + process.readAllStandardError().toStdString());
        }
    }
};

// Mean wall time of one timed run of each benchmark, for the ratio.
double updateMs = 0;
double handshakeMs = 0;
double referenceMs = 0;

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds since midnight of a log line's local time stamp ("2026-12-18T04:51:08.123 [INFO] ...").
double stampMs(const std::string& line)
{
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%d.%d", &hour, &minute, &second, &millisecond) != 4) {
        return -1;
    }
    return ((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond;
}

// The time from "Starting app" to the matching ready file in one run's log, or 0 when either is missing.
double handshakeMsInLog(const fs::path& log)
{
    std::ifstream in(log);
    double started = -1;
    double ready = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Starting app: ") != std::string::npos) {
            started = stampMs(line);
        } else if (line.find("Ready file detected. matches=true") != std::string::npos) {
            ready = stampMs(line);
        }
    }
    return started >= 0 && ready >= started ? ready - started : 0;
}

Package& package()
{
    static Package instance;
    return instance;
}

void UpdaterInstallsPackage(benchmark::State& state)
{
    Package& p = package();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        const fs::path install = fs::path(work.path().toStdString()) / "Station";
        fs::copy(p.tree, install, fs::copy_options::recursive);
        const fs::path zip = install / "updates" / "downloads" / "package.zip";
        fs::create_directories(zip.parent_path());
        fs::copy_file(p.zip, zip);
        const QString dir = QString::fromStdString(install.string());
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        Package::run(QV_UPDATER_PATH,
                     {"--install-dir=" + dir,
                      "--app-exe-name=Tavrin",
                      "--zip-path=" + QString::fromStdString(zip.string()),
                      "--backup-dir=" + dir + "/backups/s1",
                      "--staging-dir=" + dir + "/updates/staging/s1",
                      "--ready-path=" + dir + "/updates/sessions/s1.ready.json",
                      "--session-id=s1",
                      "--log-path=" + dir + "/updates/logs/updater.log",
                      "--no-ui"});
        updateMs += msSince(started) / static_cast<double>(state.max_iterations);
        handshakeMs +=
            handshakeMsInLog(install / "updates" / "logs" / "updater.log") / static_cast<double>(state.max_iterations);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * fileSize);
}

void ExtractAndCopyReference(benchmark::State& state)
{
    Package& p = package();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        const fs::path staging = fs::path(work.path().toStdString()) / "staging";
        fs::create_directories(staging);
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        Package::run("/usr/bin/bsdtar",
                     {"-xf", QString::fromStdString(p.zip.string()), "-C", QString::fromStdString(staging.string())});
        fs::copy(staging, fs::path(work.path().toStdString()) / "copy", fs::copy_options::recursive);
        referenceMs += msSince(started) / static_cast<double>(state.max_iterations);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * fileCount * fileSize);
}

BENCHMARK(ExtractAndCopyReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(UpdaterInstallsPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (referenceMs > 0 && updateMs > 0) {
        std::printf("update / (extraction + copy): %.0f ms / %.0f ms = %.2f (goal <= 1.5)\n",
                    updateMs,
                    referenceMs,
                    updateMs / referenceMs);
        std::printf("  without the ready handshake (%.0f ms): %.0f ms / %.0f ms = %.2f\n",
                    handshakeMs,
                    updateMs - handshakeMs,
                    referenceMs,
                    (updateMs - handshakeMs) / referenceMs);
    }
    return 0;
}
