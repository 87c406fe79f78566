// The upload page's directory panel with one large storage-card listing: 100 patient folders of
// 200 sessions each (20,000 sessions). Each figure is reported as a share of one 16 ms frame
// ("frame_share"): parsing and ordering the listing as it arrives, building the panel's rows in
// both display modes, and ticking one session with the repaint it causes. The goal for a tick is
// under a quarter of a frame.
#include "bench_main.h"
#include "core/protocol/directory_parser.h"
#include "pages/report/upload_main/upload_directory_rules.h"
#include "pages/report/upload_main/upload_main_controller.h"
#include "pages/report/upload_main/widgets/upload_directory_tree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Together these give 100 × 200 = 20,000 sessions. The session count is written to a two-byte
// field, so it must stay below 65,536.
constexpr int folderCount = 100;
constexpr int sessionsPerFolder = 200;
constexpr double frameMs = 16.0;

// Writes a fixed-width field: the text is cut to width bytes, not characters, then padded with
// zeros. "患者7" takes 3 + 3 + 1 = 7 bytes and gets 25 zeros in a 32-byte field. The cut also keeps
// the padding length from going below zero.
void putText(std::vector<std::uint8_t>& out, const QString& text, std::size_t width)
{
    const QByteArray utf8 = text.toUtf8().left(static_cast<qsizetype>(width));
    out.insert(out.end(), utf8.begin(), utf8.end());
    out.insert(out.end(), width - static_cast<std::size_t>(utf8.size()), 0);
}

// Lowest byte first: 200 in two bytes becomes C8 00. At most 4 bytes may be asked for, as a wider
// shift of a 32-bit value is undefined.
void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The listing as the device sends it (content behind the fragment headers), oldest first.
std::vector<std::uint8_t> listingContent()
{
    // Each folder is a 92-byte header (32 + 32 + 2 + 8 + 16 + 2) followed by 44 bytes per session
    // (24 + 4 + 4 + 4 + 8), 889,200 bytes in all. Order and widths have to agree with what
    // parseDirectoryContent130 reads.
    std::vector<std::uint8_t> content;
    for (int f = 0; f < folderCount; ++f) {
        putText(content, QStringLiteral("P%1").arg(f, 6, 10, QLatin1Char('0')), 32);
        putText(content, QStringLiteral("患者%1").arg(f), 32);
        putLe(content, 1 + f % 2, 2);
        putText(content, QStringLiteral("19700101"), 8);
        putText(content, QStringLiteral("ZY%1").arg(f, 6, 10, QLatin1Char('0')), 16);
        putLe(content, sessionsPerFolder, 2);
        for (int s = 0; s < sessionsPerFolder; ++s) {
            // The offset is in minutes, turned into seconds by the final * 60: folder 1, session 2
            // gives 33 minutes, or 1,700,001,980. Sessions in a folder start 780 s apart but
            // neighbouring folders only 420 s, so the folders' times interleave.
            const auto start = static_cast<std::uint32_t>(1'700'000'000 + (f * 7 + s * 13) % 50'000 * 60);
            putText(content, QStringLiteral("S%1_%2").arg(f).arg(s, 4, 10, QLatin1Char('0')), 24);
            putLe(content, start, 4);
            putLe(content, start + 1800, 4);
            putLe(content, 10'000'000 + static_cast<std::uint32_t>(s), 4);
            content.insert(content.end(), 8, 0);
        }
    }
    return content;
}

qv::DirectoryResult parsedListing(const std::vector<std::uint8_t>& content)
{
    qv::DirectoryResult listing;
    // toggleFile addresses the listing by this same string, so the two must change together.
    listing.sn = QStringLiteral("QV2401000101");
    listing.groups = qv::parseDirectoryContent130(content, folderCount);
    qv::upload::orderDirectoryListing(listing);
    listing.isExpanded = true;
    // Iterates by reference, as the flag has to land in the listing's own groups.
    for (qv::DirGroup& group : listing.groups) {
        group.isExpanded = true;
    }
    return listing;
}

void parseAndOrder(benchmark::State& state)
{
    const std::vector<std::uint8_t> content = listingContent();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // The temporary listing dies at the end of this statement, so freeing it is timed as well.
        benchmark::DoNotOptimize(parsedListing(content));
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
    }
    // Mean milliseconds per iteration over 16: 80 ms across 10 iterations is 8 ms, a share of 0.5.
    state.counters["frame_share"] = totalMs / static_cast<double>(state.iterations()) / frameMs;
}

void buildRows(benchmark::State& state)
{
    const auto mode = state.range(0) == 0 ? qv::upload::UploadFileListDisplayMode::patient
                                          : qv::upload::UploadFileListDisplayMode::session;
    const qv::upload::DirectoryList listings{parsedListing(listingContent())};
    double totalMs = 0;
    for (auto _ : state) {
        // A new model each time makes every build start from empty. Its construction lies outside
        // the QElapsedTimer, so it counts in the table's time but not in frame_share.
        qv::upload::UploadDirectoryModel model;
        QElapsedTimer timer;
        timer.start();
        model.setListings(&listings, mode);
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["frame_share"] = totalMs / static_cast<double>(state.iterations()) / frameMs;
}

void toggleFile(benchmark::State& state)
{
    const auto mode = state.range(0) == 0 ? qv::upload::UploadFileListDisplayMode::patient
                                          : qv::upload::UploadFileListDisplayMode::session;
    // Declared before the panel, which refers to it, and so destroyed after it.
    qv::upload::UploadMainController controller;
    controller.state().fileListDisplayMode.set(mode);
    controller.state().directoryResults.set({parsedListing(listingContent())});
    qv::upload::UploadDirectoryPanel panel(controller);
    panel.resize(1400, 700);
    panel.show();
    // Handles the pending show and layout events now, so they do not fall into the first timed
    // tick.
    QApplication::processEvents();
    int tick = 0;
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // Over the 50 registered iterations this walks (0, 0), (1, 1) up to (49, 49), a different
        // session each time; pairs repeat only after 200 ticks.
        controller.toggleFile(QStringLiteral("QV2401000101"), tick % folderCount, tick % sessionsPerFolder);
        // repaint() paints before it returns, so the cost is inside the timer; update() would only
        // queue it for an event loop that does not run here.
        panel.view()->viewport()->repaint();
        totalMs += static_cast<double>(timer.nsecsElapsed()) / 1e6;
        ++tick;
    }
    state.counters["frame_share"] = totalMs / static_cast<double>(state.iterations()) / frameMs;
}

} // namespace

BENCHMARK(parseAndOrder)->Unit(benchmark::kMillisecond)->Iterations(10);
// Arg 0 selects the patient mode and 1 the session mode.
BENCHMARK(buildRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(toggleFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform plugin on construction;
    // "offscreen" lets the panel paint without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!qv::bench::runBenchmarks(argc, argv)) {
        return 1;
    }
    return 0;
}
