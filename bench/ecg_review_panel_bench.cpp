// The ECG review panel while the replay cache of a session is built: the controller notifies on its
// real progress steps, and the panel (with its header, tiled and detail views) rebuilds on every
// one. Printed as a share of one core (goal: under 5 %), two ways: the UI thread's time spent in
// the panel's and its views' answers to the notifications, and the UI thread's extra time over the
// same build without a panel (answers, repaints and row reads together). Files live in the build
// folder and are deleted at the end. Before both runs the process takes the station's faces
// and look (its asset fonts, palette and body font, all set by the station before its first
// widget), draws the theme's text styles once and shows its window, as a station does at sign-in
// long before the panel opens: the panel opens inside that window, so the window's first paint
// (its backing store touched for the first time) and the first load of each theme font are paid
// by neither run, as the station pays them at start. Without them the panel's widgets drew in
// Qt's own default font, which no station shows and which the panel's run loaded for the first
// time; fonts of the panel's own sizes (the frame-issue strip's, the header's ticks) are still
// loaded inside the panel's run. The window runs as the station's runner runs its own: on Qt's own
// event dispatcher, painting at most one frame per 40 ms with its animations stepped on the same
// ticks. A bare window would paint on every change, many times per frame the station shows, and
// charge the panel for frames no screen ever gets.
//
// One build's UI-thread time varies from run to run by as much as the panel costs (the build's
// threads, the disk and the other work on the machine all move it), so one build without and one
// with a panel cannot tell the panel's cost from that noise. The bench runs several pairs, each a
// build without a panel followed by one with it, each in a fresh folder of its own, interleaved
// (without, with, without, with, ...) so that a slow stretch of the machine falls on both halves of
// a pair rather than on one side of the comparison. The figure is the median of the pairs' own
// differences: the median because one disturbed build moves it no further than to its neighbour,
// where a mean would take the whole disturbance; printed with the lowest and highest difference,
// so the spread shows how far the figure can be trusted. Each difference is the extra UI-thread
// CPU time of the build with a panel over the one without, as a share of one core over the build
// with a panel.
//
// With --breakdown each build is followed by where its UI-thread time went: the CPU time spent in
// each receiver's events of each type (its own, the events it sends on taken out), with their
// count, so that a paint, a layout or a notification's answers can be told from each other and
// counted per build. Its bookkeeping is paid by both runs alike. With --unchanged-paints as well,
// each paint pass of the window is followed by a look at the pixels each widget painted: the
// paints that left every pixel of theirs as it was bought nothing on screen, and are counted per
// widget (the comparison's own time falls outside the figures of the breakdown, not of the pairs).
//
// Run: QT_QPA_PLATFORM=offscreen build/bin/ecg_review_panel_bench [--files N] [--pairs N] [--breakdown
// [--unchanged-paints]]

#include "bench_main.h"
#include "common/services/storage_service.h"
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/utils/storage_paths.h"
#include "engine/frame_pacer.h"
#include "in_memory_secure_storage_backend.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_review_panel_widget.h"
#include "pages/report/report_main/widgets/ecg_view_top/ecg_review_controller.h"
#include "session_recorder.h"
#include "toolkit/service_registry.h"

#include <QApplication>
#include <QBackingStore>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QtMath>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Where the UI thread's time goes, per receiver and event: self time (nested events taken out).
struct EventCost
{
    int count = 0;
    double selfSeconds = 0;
};

class BreakdownApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!recording) {
            return QApplication::notify(receiver, event);
        }
        if (lookAtPixels && receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (event->type() == QEvent::UpdateRequest && widget->isWindow()) {
                return notifyPass(widget, event);
            }
            if (event->type() == QEvent::Paint && inPass) {
                passPaints.emplace_back(
                    widgetName(*widget),
                    static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(widget->window(), QPoint())));
            }
        }
        return notifyTimed(receiver, event);
    }

    void print(const char* title)
    {
        printCosts(title);
        if (!lookAtPixels) {
            return;
        }
        std::printf("  %s: paints that changed no pixel of theirs, of all paints, per widget\n", title);
        for (const auto& [name, tally] : paintTallies) {
            std::printf("    %5d of %5d  %s\n", tally.unchanged, tally.paints, qPrintable(name));
        }
        paintTallies.clear();
    }

    bool recording = false;
    bool lookAtPixels = false;
    std::map<QString, EventCost> costs;
    std::vector<double> nested;

private:
    struct PaintTally
    {
        int paints = 0;
        int unchanged = 0;
    };

    static QString widgetName(const QWidget& widget)
    {
        QString name = QString::fromLatin1(widget.metaObject()->className());
        if (!widget.objectName().isEmpty()) {
            name += QLatin1Char('/') + widget.objectName();
        } else if (widget.parentWidget()) {
            name += QStringLiteral(" in ") + widget.parentWidget()->objectName();
        }
        return name;
    }

    // One paint pass of the window, with what its window showed before and after.
    bool notifyPass(QWidget* window, QEvent* event)
    {
        QPaintDevice* device = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
        if (!device || device->devType() != QInternal::Image) {
            return notifyTimed(window, event);
        }
        const auto* shown = static_cast<const QImage*>(device);
        const QImage before = shown->copy();
        passPaints.clear();
        inPass = true;
        const bool result = notifyTimed(window, event);
        inPass = false;
        if (shown->size() != before.size() || shown->format() != before.format()) {
            return result;
        }
        const qreal ratio = shown->devicePixelRatio();
        for (const auto& [name, region] : passPaints) {
            bool changed = false;
            for (const QRect& logical : region) {
                const QRect part =
                    QRect(QPoint(qFloor(logical.left() * ratio), qFloor(logical.top() * ratio)),
                          QPoint(qCeil((logical.right() + 1) * ratio) - 1, qCeil((logical.bottom() + 1) * ratio) - 1))
                        .intersected(before.rect());
                const auto bytes = static_cast<std::size_t>(part.width() * before.depth() / 8);
                for (int y = part.top(); y <= part.bottom() && !changed && !part.isEmpty(); ++y) {
                    const int offset = part.left() * before.depth() / 8;
                    changed =
                        std::memcmp(before.constScanLine(y) + offset, shown->constScanLine(y) + offset, bytes) != 0;
                }
                if (changed) {
                    break;
                }
            }
            PaintTally& tally = paintTallies[name];
            ++tally.paints;
            tally.unchanged += changed ? 0 : 1;
        }
        return result;
    }

    bool notifyTimed(QObject* receiver, QEvent* event)
    {
        // The receiver may be gone after its event (a deferred delete).
        const QObject* named = receiver;
        if (qobject_cast<QTimer*>(receiver) && receiver->parent()) {
            named = receiver->parent();
        }
        QString key = QString::fromLatin1(named->metaObject()->className());
        if (!named->objectName().isEmpty()) {
            key += QLatin1Char('/') + named->objectName();
        }
        if (named->parent()
            && (named->objectName().isEmpty() || named->objectName().startsWith(QLatin1String("qt_")))) {
            key += QLatin1String(" in ") + QString::fromLatin1(named->parent()->metaObject()->className())
                   + QLatin1Char('/') + named->parent()->objectName();
        }
        key += QLatin1Char(' ') + QString::number(static_cast<int>(event->type()));
        const double start = qv::bench::threadCpuSeconds();
        nested.push_back(0);
        const bool result = QApplication::notify(receiver, event);
        const double total = qv::bench::threadCpuSeconds() - start;
        const double own = total - nested.back();
        nested.pop_back();
        if (!nested.empty()) {
            nested.back() += total;
        }
        EventCost& cost = costs[key];
        ++cost.count;
        cost.selfSeconds += own;
        return result;
    }

    void printCosts(const char* title)
    {
        std::vector<std::pair<QString, EventCost>> rows(costs.begin(), costs.end());
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return a.second.selfSeconds > b.second.selfSeconds;
        });
        double sum = 0;
        for (const auto& row : rows) {
            sum += row.second.selfSeconds;
        }
        std::printf("  %s: %.2f ms in events\n", title, sum * 1000);
        for (std::size_t i = 0; i < std::min<std::size_t>(rows.size(), 40); ++i) {
            std::printf("    %8.3f ms %5d  %s\n",
                        rows[i].second.selfSeconds * 1000,
                        rows[i].second.count,
                        qPrintable(rows[i].first));
        }
        costs.clear();
    }

    bool inPass = false;
    std::vector<std::pair<QString, QRegion>> passPaints;
    std::map<QString, PaintTally> paintTallies;
};

BreakdownApplication* breakdown = nullptr;

QString workRoot()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ecg_review_panel_bench.data");
}

struct BuildRun
{
    double wallSeconds = 0;
    double uiCpuSeconds = 0;
    double answerCpuSeconds = 0;
    int notifications = 0;
    std::uint64_t rebuilds = 0;
};

// Builds the session's caches from scratch (a folder of its own) until every channel is ready,
// with or without a panel shown over the controller.
BuildRun runBuild(const qv::test::SessionRecorder& recorder, const QString& folder, QWidget& window, bool withPanel)
{
    const QString downloads = workRoot() + QStringLiteral("/downloads/") + folder;
    QCoro::waitFor(recorder.writeEncrypted(downloads));
    qv::StorageSessionModel session;
    session.sessionId = folder;
    session.prefixKey = QStringLiteral("rec/ward/") + folder + QStringLiteral("/manifest.json");
    session.startTime = static_cast<std::int64_t>(recorder.startTs());

    BuildRun run;
    qv::EcgReviewController controller;
    double answerStart = 0;
    // Connected around the panel's own connections: slots run in the order they were connected.
    QObject::connect(&controller, &qv::ReplayCacheController::changed, [&] {
        ++run.notifications;
        answerStart = qv::bench::threadCpuSeconds();
    });
    std::unique_ptr<qv::EcgReviewPanel> panel;
    if (withPanel) {
        panel = std::make_unique<qv::EcgReviewPanel>(controller, 8, &window);
        panel->setGeometry(window.rect());
        panel->show();
    }
    QObject::connect(&controller, &qv::ReplayCacheController::changed, [&] {
        run.answerCpuSeconds += qv::bench::threadCpuSeconds() - answerStart;
    });

    if (breakdown) {
        breakdown->recording = true;
    }
    const double cpuBefore = qv::bench::threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QCoro::waitFor(controller.waitBuildDone(controller.setSession(session)));
    // Waits asleep until something happens, as the station's event loop does: a busy wait would
    // count as the UI thread's time in proportion to the build's length and take the core it runs
    // on from the build.
    QTimer wake;
    wake.start(50);
    while (!(controller.allChannelCachesReady() && controller.rPeaks())) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (wall.elapsed() > 600'000) {
            std::printf("the build did not end within 600 s\n");
            break;
        }
    }
    // Let the views finish what the last notifications started.
    qv::bench::runFor(std::chrono::milliseconds(300));
    run.wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    run.uiCpuSeconds = qv::bench::threadCpuSeconds() - cpuBefore;
    if (breakdown) {
        breakdown->recording = false;
        breakdown->print(withPanel ? "with a panel" : "without a panel");
    }
    run.rebuilds = panel ? panel->rebuildCount() : 0;
    panel.reset();
    controller.dispose();
    qv::bench::runFor(std::chrono::milliseconds(100));
    return run;
}

// A station has drawn its fonts long before the review panel opens (at sign-in): the process's
// first load of the font files, of the fallback for Chinese, of each of the theme's text styles
// and of the first painter on an image are not the panel's, and the bare run would not pay them.
// Both runs start after them.
void warmProcessFonts()
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const qv::AppTextStyles& text = qv::AppTheme::current().text;
    for (const QFont& font : {qv::AppTheme::font(12),
                              qv::AppTheme::font(12, QFont::Bold),
                              text.headlineLarge,
                              text.headlineMedium,
                              text.headlineSmall,
                              text.titleLarge,
                              text.titleMedium,
                              text.titleSmall,
                              text.bodyLarge,
                              text.bodyMedium,
                              text.bodySmall}) {
        painter.setFont(font);
        painter.drawText(QPointF(0, 32), QStringLiteral("CH1 12% 缓存生成"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The station's runner takes Qt's own event dispatcher, which costs less per event than GLib's.
    qputenv("QT_NO_GLIB", "1");
    BreakdownApplication app(argc, argv);
    QCommandLineParser options;
    const QCommandLineOption filesOption(
        QStringLiteral("files"), QStringLiteral("Raw files of one minute (default 20)."), QStringLiteral("N"));
    const QCommandLineOption pairsOption(QStringLiteral("pairs"),
                                         QStringLiteral("Pairs of builds without and with a panel (default 7)."),
                                         QStringLiteral("N"));
    const QCommandLineOption breakdownOption(
        QStringLiteral("breakdown"),
        QStringLiteral("After each build, the UI thread's time per receiver and event type, with counts."));
    options.addOption(filesOption);
    options.addOption(pairsOption);
    const QCommandLineOption unchangedOption(
        QStringLiteral("unchanged-paints"),
        QStringLiteral("With --breakdown: per widget, the paints that changed none of the pixels they painted."));
    options.addOption(breakdownOption);
    options.addOption(unchangedOption);
    options.addHelpOption();
    options.process(app);
    const int files = options.isSet(filesOption) ? std::max(1, options.value(filesOption).toInt()) : 20;
    const int pairs = options.isSet(pairsOption) ? std::max(1, options.value(pairsOption).toInt()) : 7;
    if (options.isSet(breakdownOption)) {
        breakdown = &app;
        app.lookAtPixels = options.isSet(unchangedOption);
    }

    QDir(workRoot()).removeRecursively();
    QDir().mkpath(workRoot());
    qv::StoragePaths::setDataRootForTesting(workRoot());
    qv::AppScale::setScreenSize(QSizeF(2560, 1600));
    qv::registry().reset();
    auto storage = std::make_shared<qv::StorageService>(workRoot() + QStringLiteral("/support"),
                                                        std::make_unique<qv::test::InMemorySecureStorageBackend>());
    QCoro::waitFor(storage->init());
    qv::registry().put(storage, {}, true);

    qv::test::SessionRecorder recorder({.fileCount = files, .framesPerFile = 300});
    recorder.addFault(std::min(2, files), 120, qv::test::RawFrameFault::GapGoodCrc); // the strip shows too

    qv::AppTheme::registerAssetFonts(qv::AppTheme::assetFontsDirectory());
    qv::AppTheme::apply();
    warmProcessFonts();
    // The station's window, paced as the runner paces it, shown and painted long before the panel
    // opens in it.
    QWidget window;
    window.resize(2200, 1300);
    qv::engine::paceStationFrames(&window);
    window.show();
    qv::bench::runFor(std::chrono::milliseconds(200));

    std::printf("session: %d raw files of one minute, %d pairs of builds\n", files, pairs);
    std::vector<double> extraShares;
    std::vector<double> answerShares;
    for (int pair = 0; pair < pairs; ++pair) {
        const QString suffix = QString::number(pair + 1);
        const BuildRun bare = runBuild(recorder, QStringLiteral("Bare") + suffix, window, false);
        const BuildRun shown = runBuild(recorder, QStringLiteral("Shown") + suffix, window, true);
        const double extra = 100 * (shown.uiCpuSeconds - bare.uiCpuSeconds) / shown.wallSeconds;
        const double answers = 100 * shown.answerCpuSeconds / shown.wallSeconds;
        extraShares.push_back(extra);
        answerShares.push_back(answers);
        std::printf("pair %d: without %.2f s, %d notifications, UI %.3f s | with %.2f s, %d notifications, "
                    "%llu rebuilds, UI %.3f s, answers %.3f ms each | extra %.2f %%, answers %.2f %%\n",
                    pair + 1,
                    bare.wallSeconds,
                    bare.notifications,
                    bare.uiCpuSeconds,
                    shown.wallSeconds,
                    shown.notifications,
                    static_cast<unsigned long long>(shown.rebuilds),
                    shown.uiCpuSeconds,
                    shown.notifications > 0 ? shown.answerCpuSeconds * 1000 / shown.notifications : 0.0,
                    extra,
                    answers);
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    };
    const auto [lowest, highest] = std::minmax_element(extraShares.begin(), extraShares.end());
    std::printf("panel answers: median %.2f %% of one core (goal < 5 %%)\n", median(answerShares));
    std::printf("panel in all (extra UI thread time over the bare build): median %.2f %% of one core "
                "(pairs from %.2f to %.2f)\n",
                median(extraShares),
                *lowest,
                *highest);

    qv::registry().reset();
    qv::StoragePaths::setDataRootForTesting(std::nullopt);
    QDir(workRoot()).removeRecursively();
    return 0;
}
