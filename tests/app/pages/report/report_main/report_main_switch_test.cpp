/*
 * Runs replay session switches through the report controller against a simulated ward server and a
 * temporary data folder, from the local file check and its dialogs to the download, the cache
 * build and the clean-up. The base fixture records the stages and progress shown, and by default
 * injects a review controller whose build the test advances by hand; the end-to-end fixture uses
 * the real one. Dialogs are answered by a polling helper while the test waits in the event loop.
 * Tests that look for a second download first clear the recorded requests and then count the file
 * GETs.
 */
#include "api_test_fixture.h"
#include "common/apis/http_types.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/toast_service.h"
#include "file_bytes.h"
#include "fixtures/recorded_ward_sessions.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/ecg_review_panel/ecg_frame_issue_warning.h"
#include "pages/report/report_main/widgets/ecg_view_top/replay_cache_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "pages/report/report_main/widgets/util/ecg_review_file_ops.h"
#include "registered_storage.h"
#include "replay_log.h"
#include "reply_hold.h"
#include "report_main_controller_test_peer.h"
#include "report_main_switch_test_peer.h"
#include "save_picture.h"
#include "scoped_clock.h"
#include "scripted_replay_cache_controller.h"
#include "ward_sim/damaged_frames_session.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace qv {
namespace {

using SwitchPeer = ReportMainSwitchTestPeer;
using ControllerPeer = ReportMainControllerTestPeer;
using test::FakeReply;
using test::FakeRequest;
using SwitchFault = test::FakeWardData::ObjectFault;

constexpr const char* kSwitchDevice = "QVSW000001";
constexpr std::int64_t kMiB = 1048576;

// Replaces the whole content of the file. A failed open ends this helper and marks the test as
// failed, but the caller carries on with its next line.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// What one confirmation dialog showed, and how it was answered.
struct SeenDialog
{
    // One of the three known dialog titles, or empty when no label carried one of them.
    QString title;
    QStringList texts;
    // These names are also in `texts`; the separate list keeps their order, so a test can check
    // which files were named and how often.
    QStringList issueNames;
    QStringList sections;
    // Stays false when the test has set no `overlayProbe`.
    bool overlayShowing = false;
};

// Answers the confirmation dialogs that open in a window, in turn, with the given answers (true:
// the confirm button), recording what each showed; a picture of the first is kept when asked.
class DialogAnswerer : public QObject
{
public:
    // Answers are used up in the order the dialogs are found. Once the list is empty, or if it was
    // empty from the start, a dialog gets the cancel button, so an unexpected question cannot hang
    // the test.
    DialogAnswerer(QWidget* window, QList<bool> answers, QString picture = {})
        : m_window(window)
        , m_answers(std::move(answers))
        , m_picture(std::move(picture))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { look(); });
        // The timer fires in the event loop that runs while the test awaits a task, so a dialog is
        // answered although the test function itself is waiting.
        m_poll.start(10);
    }

    std::vector<SeenDialog> seen;
    // Asked while each dialog is open: whether the switch overlay shows.
    std::function<bool()> overlayProbe;

private:
    // One poll: skips closed dialogs, those with another object name and those already answered,
    // then records what the dialog shows and presses a button. The record comes before the click,
    // since the click may close the dialog.
    void look()
    {
        for (AppModalDialog* dialog : AppModalDialog::openDialogs(m_window)) {
            if (dialog->isClosed() || dialog->objectName() != QStringLiteral("replayConfirmDialog")
                || m_answered.contains(dialog)) {
                continue;
            }
            // Noted before the click, so a dialog that is still listed at the next poll neither
            // gets a second click nor uses up an answer meant for the next one.
            m_answered << dialog;
            SeenDialog entry;
            entry.overlayShowing = overlayProbe && overlayProbe();
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                entry.texts << label->text();
                if (label->objectName() == QStringLiteral("replayIssueName")) {
                    entry.issueNames << label->text();
                }
            }
            for (ElidedLabel* label : dialog->findChildren<ElidedLabel*>()) {
                entry.texts << label->text();
            }
            // The sections are looked up in this fixed order, so `sections` tells which ones
            // exist, not how they are arranged in the dialog.
            for (const char* section : {"replayMissingSection", "replayDamagedSection"}) {
                if (dialog->findChild<QWidget*>(QString::fromLatin1(section)) != nullptr) {
                    entry.sections << QString::fromLatin1(section);
                }
            }
            // The pattern is anchored at both ends, so a longer sentence that contains one of the
            // titles does not count. Without a match value(0) gives an empty string.
            entry.title =
                entry.texts.filter(QRegularExpression(QStringLiteral("^(本地未下载|需要下载回放文件|检测到文件异常)$")))
                    .value(0);
            // Pending events are handled first so that the new dialog is laid out and painted in
            // the picture. The check on `seen` limits the picture to the first dialog, as that
            // entry is added only afterwards.
            if (!m_picture.isEmpty() && seen.empty()) {
                QApplication::processEvents();
                EXPECT_TRUE(test::savePicture(*m_window, m_picture));
            }
            seen.push_back(entry);
            const bool yes = m_answers.isEmpty() ? false : m_answers.takeFirst();
            auto* button =
                dialog->findChild<QWidget*>(yes ? QStringLiteral("confirmButton") : QStringLiteral("cancelButton"));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        }
    }

    QWidget* m_window;
    QList<bool> m_answers;
    QString m_picture;
    // Used for comparing addresses only. The dialogs may be gone by then, so these pointers must
    // not be followed.
    QList<QObject*> m_answered;
    QTimer m_poll;
};

// Owns the window, the data folder and the controller for one test, and listens to the stage and
// progress values for as long as the controller lives. Edition, data root and toast host are
// settings of the whole process, so the destructor has to undo them.
class ReplaySwitchTest : public test::WardApiFixture
{
protected:
    // The real review controller when asked, else one the test drives.
    explicit ReplaySwitchTest(bool realReview = false)
    {
        // Edition and data root are set before the controller is made, so it starts out on the
        // temporary folder.
        Global::overrideEditionForTesting(AppEdition::full);
        StoragePaths::setDataRootForTesting(m_root.path());
        m_window.resize(1280, 800);
        m_window.show();
        ToastService::setHost(&m_window);
        if (realReview) {
            m_controller = std::make_unique<ReportMainController>();
        } else {
            // The raw pointer is taken before ownership moves into the controller. With the real
            // review `m_review` stays null, so the helpers that script a build are of use only
            // without it.
            auto scripted = std::make_unique<test::ScriptedReplayCacheController>();
            m_review = scripted.get();
            m_controller = std::make_unique<ReportMainController>(std::move(scripted));
        }
        m_controller->onInit();
        m_controller->bindDownloadOverlayOnce(&m_window);
        // Both waits drop to 5 ms to keep the tests short. The first is how long the last stage
        // stays on the overlay, the second the interval at which the build is polled.
        SwitchPeer::shortenWaits(*m_controller, std::chrono::milliseconds(5), std::chrono::milliseconds(5));
        // Empty stages, as the clean-up sets them, and repeats in a row are dropped. The list
        // therefore holds the order of stages shown, and a stage appears twice only if another
        // came between.
        m_watch.push_back(state().switchStage.listen([this](const QString& stage) {
            if (!stage.isEmpty() && (m_stages.isEmpty() || m_stages.last() != stage)) {
                m_stages << stage;
            }
        }));
        // The stage is read at the moment the progress changes, so a pair names the stage set last
        // before that change.
        m_watch.push_back(state().switchProgress.listen([this](const double& p) {
            m_progress.push_back({state().switchStage.get(), p});
        }));
    }

    ~ReplaySwitchTest() override
    {
        // The listeners write into members of this fixture, so they end before the controller is
        // closed and changes its state once more. The toast host is cleared while the window still
        // exists.
        m_watch.clear();
        m_controller->onClose();
        m_controller.reset();
        ToastService::setHost(nullptr);
        StoragePaths::setDataRootForTesting(std::nullopt);
        Global::overrideEditionForTesting(std::nullopt);
    }

    ReportMainState& state() const
    {
        return m_controller->state();
    }

    // A recorded session of the ward, chosen on the report page.
    StorageSessionModel addSession(const QString& id, int minutes = 1)
    {
        // The record is what the ward serves. The end lies 60 seconds per minute after the start:
        // 2 minutes give 1'741'200'120.
        json::Json record = {{"sessionId", id.toStdString()},
                             {"deviceSN", kSwitchDevice},
                             {"patientId", 1001},
                             {"sessionName", "张伟 夜间监测"},
                             {"startTime", 1'741'200'000},
                             {"endTime", 1'741'200'000 + 60 * minutes}};
        m_ward->addSession(record);
        // Kept so that a test which answers the file-list request itself can build the links from
        // the same record.
        m_records[id] = record;
        const auto files = test::recordedSessionFiles(record);
        StorageSessionModel session;
        session.sessionId = id;
        session.sessionName = QStringLiteral("张伟 夜间监测");
        session.prefixKey = test::recordedSessionPrefixKey(QString::fromLatin1(kSwitchDevice), id);
        // The total is the sum of the real file sizes, which keeps the size shown and the size
        // checked in step with what the ward delivers.
        for (const auto& [name, bytes] : files->files) {
            session.totalSize += bytes.size();
        }
        m_files[id] = files;
        // The list gets a copy. Flags that the controller changes later show up in listed(), not
        // in the returned model.
        state().selectedSessions.update([&](auto& list) { list.push_back(session); });
        return session;
    }

    // The session downloaded and checked, as an earlier switch leaves it.
    StorageSessionModel addDownloadedSession(const QString& id)
    {
        StorageSessionModel session = addSession(id);
        test::await(m_controller->getSessionFiles(session), std::chrono::seconds(30));
        // The download marked the entry in the list, not this copy, so the flag is set here by
        // hand and the list entry is checked separately.
        session.isCached = true;
        EXPECT_TRUE(listed(id).isCached);
        // Drops the requests of the preparation, so objectGets() counts from zero for the switch
        // under test.
        m_backend.clearRequests();
        return session;
    }

    // Returns the entry as the state holds it now. An unknown id gives a default model with an
    // empty id rather than a failure.
    StorageSessionModel listed(const QString& id) const
    {
        for (const StorageSessionModel& s : state().selectedSessions.get()) {
            if (s.sessionId == id) {
                return s;
            }
        }
        return {};
    }

    // The plain copy: for session S-local and file status.bin this is
    // downloads/.plain/S-local/status.bin under the data root.
    QString plainFile(const QString& id, const QString& name) const
    {
        return m_root.filePath(QStringLiteral("downloads/.plain/") + id + QLatin1Char('/') + name);
    }

    // The encrypted copy lies outside .plain and has .qvc added: downloads/S-local/status.bin.qvc.
    // Removing one of the two leaves the other in place.
    QString copyFile(const QString& id, const QString& name) const
    {
        return m_root.filePath(QStringLiteral("downloads/") + id + QLatin1Char('/') + name + QStringLiteral(".qvc"));
    }

    // Counts GET requests below /files/ since the requests were last cleared. The POST that asks
    // for the download links is not included.
    int objectGets() const
    {
        int count = 0;
        for (const FakeRequest& r : m_backend.requests()) {
            count += r.method == QStringLiteral("GET") && r.path.startsWith(QStringLiteral("/files/")) ? 1 : 0;
        }
        return count;
    }

    // Runs the confirmation inside a switch of its own, as the switch calls it.
    bool confirm(const StorageSessionModel& session)
    {
        // A new switch is entered each time and its epoch handed on, since the confirmation
        // belongs to one particular switch.
        const std::int64_t epoch = ControllerPeer::enterSwitch(*m_controller, -1, 0.02);
        state().switchStage.set(QStringLiteral("检查本地数据…"));
        state().switchProgress.set(0.02);
        // Cleared after the first stage has been set, so `m_stages` begins with the first stage
        // that the confirmation itself shows.
        m_stages.clear();
        return test::await(SwitchPeer::confirm(*m_controller, session, epoch), std::chrono::seconds(30));
    }

    // Runs a whole switch; the error text when it raised.
    QString runSwitch(const StorageSessionModel& session)
    {
        // A failed download or build is reported through the stages and does not raise. An empty
        // result therefore does not prove success; the callers look at the last stage as well.
        try {
            test::await(m_controller->switchReplaySession(session), std::chrono::seconds(30));
            return {};
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
    }

    // Ends the scripted build once the switch waits for it, after walking its progress.
    void finishBuildWhenAsked(std::vector<double> steps = {0.3, 0.7, 1.0}, std::optional<QString> error = {})
    {
        // Replaces a finisher from an earlier call, whose timer goes with it. The new one serves a
        // single build, so each further switch needs a call of its own.
        m_finisher = std::make_unique<QTimer>();
        m_finisher->setInterval(5);
        // The index lives inside the mutable lambda and moves on by one each tick. With the
        // default steps three ticks set 0.3, 0.7 and 1.0, and the fourth ends the build. Nothing
        // happens until the switch has asked to wait for the current build epoch, or the progress
        // would pass unseen.
        QObject::connect(m_finisher.get(), &QTimer::timeout, [this, steps, error, index = std::size_t{0}]() mutable {
            // Only a build still running is this switch's.
            if (!m_review->building()
                || !m_review->calls().contains(QStringLiteral("waitBuildDone(%1)").arg(m_review->buildEpoch()))) {
                return;
            }
            if (index < steps.size()) {
                m_review->setBuildProgress(steps[index++]);
                return;
            }
            // The error is set before the build ends, so the waiting switch finds it as soon as it
            // wakes.
            if (error) {
                m_review->setBuildError(error);
            }
            m_review->finishBuild(m_review->buildEpoch());
            m_finisher->stop();
        });
        m_finisher->start();
    }

    QTemporaryDir m_root;
    QWidget m_window;
    test::RegisteredStorage m_storage;
    // Owned by the controller; null in the tests that run the real review.
    test::ScriptedReplayCacheController* m_review = nullptr;
    std::unique_ptr<ReportMainController> m_controller;
    std::map<QString, std::shared_ptr<const test::RecordedSessionFiles>> m_files;
    std::map<QString, json::Json> m_records;
    QStringList m_stages;
    std::vector<std::pair<QString, double>> m_progress;
    // Subscriptions that capture this fixture; the destructor drops them first.
    std::vector<Subscription> m_watch;
    std::unique_ptr<QTimer> m_finisher;
};

// ---- the download confirmation ----

TEST_F(ReplaySwitchTest, ASessionNotOnDiskIsAskedForOnlyWhenLargeOrOfUnknownSize)
{
    // The limit is 100 MiB, or 104,857,600 bytes: exactly that size asks, one byte less goes
    // straight on. A size of 0 means unknown and asks too, but without a size line.
    struct Case
    {
        const char* name;
        std::int64_t totalSize;
        bool dialog;
        QStringList lines; // the dialog's own lines
    };

    const QString question = QStringLiteral("当前数据详情尚未下载到本地，是否现在下载？");
    const QString note = QStringLiteral("文件比较大，请耐心等待下载完成。");
    const std::vector<Case> cases = {
        {"50 MiB", 50 * kMiB, false, {}},
        {"unknown size", 0, true, {question}},
        {"one byte under 100 MiB", 104'857'599, false, {}},
        {"exactly 100 MiB", 104'857'600, true, {question, QStringLiteral("文件大小：100.0 MB"), note}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageSessionModel session;
        session.sessionId = QStringLiteral("S-absent-%1").arg(index++);
        session.totalSize = c.totalSize;
        session.isCached = true; // wrong until checked
        // The list is replaced, so each case sees just its own session.
        state().selectedSessions.set({session});
        DialogAnswerer answerer(
            &m_window, {true}, c.totalSize == 104'857'600 ? QStringLiteral("replay_download_dialog.png") : QString());
        EXPECT_TRUE(confirm(session));
        EXPECT_FALSE(listed(session.sessionId).isCached);
        ASSERT_EQ(answerer.seen.size(), c.dialog ? 1u : 0u);
        if (c.dialog) {
            EXPECT_EQ(answerer.seen[0].title, QStringLiteral("本地未下载"));
            // Checks both directions: a line that belongs to the case must appear, and one that
            // does not must be absent. The size line is searched by its beginning here and
            // compared in full below.
            for (const QString& line : {question, QStringLiteral("文件大小："), note}) {
                const bool shown = answerer.seen[0].texts.filter(line).size() > 0;
                const bool expected =
                    std::any_of(c.lines.begin(), c.lines.end(), [&](const QString& l) { return l.startsWith(line); });
                EXPECT_EQ(shown, expected) << line.toStdString();
            }
            // A case with one line has no element 1 and falls back to the question, so the check
            // holds for both kinds of dialog.
            EXPECT_TRUE(answerer.seen[0].texts.contains(c.lines.value(1, question)));
            EXPECT_EQ(m_stages.value(1), QStringLiteral("等待下载确认…"));
        } else {
            EXPECT_EQ(m_stages.last(), QStringLiteral("准备下载文件…"));
            // confirm() set 0.02 beforehand, so the step to 0.03 was made by the confirmation.
            EXPECT_DOUBLE_EQ(state().switchProgress.get(), 0.03); // that stage leaves the progress as it was
        }
    }

    // Declining the download stops the switch.
    StorageSessionModel large;
    large.sessionId = QStringLiteral("S-absent-large");
    large.totalSize = 300 * kMiB;
    DialogAnswerer answerer(&m_window, {false});
    EXPECT_FALSE(confirm(large));
    EXPECT_EQ(answerer.seen.size(), 1u);
}

// Whatever its size, a session the disk cannot hold (with its encrypted copies) is not offered for
// download: the confirmation says why and the switch stops.
TEST_F(ReplaySwitchTest, ASessionThatDoesNotFitOnTheDiskIsRefusedAtTheConfirmation)
{
    // The room needed is twice the session size. 111 MiB with 150 MiB free would fit once, but
    // needs 222 MiB and is refused, while 60 MiB with exactly 120 MiB free passes. A total of 0
    // gives nothing to compare and passes even with 1 byte free.
    struct Case
    {
        const char* name;
        std::int64_t totalSize;
        std::int64_t freeBytes;
        bool refused;
    };

    const std::vector<Case> cases = {
        {"small session, full disk", 60 * kMiB, 50 * kMiB, true},
        {"large session, full disk", 111 * kMiB, 150 * kMiB, true},
        {"small session, room for both copies", 60 * kMiB, 120 * kMiB, false},
        {"unknown size cannot be checked", 0, 1, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchPeer::setFreeDiskBytes(*m_controller, c.freeBytes);
        StorageSessionModel session;
        session.sessionId = QStringLiteral("S-full-%1").arg(index++);
        session.totalSize = c.totalSize;
        // The answer is the confirm button even where the session is refused, so confirm() has to
        // return false because of the disk and not because of a cancel.
        DialogAnswerer answerer(
            &m_window, {true}, c.totalSize == 111 * kMiB ? QStringLiteral("replay_disk_full.png") : QString());
        EXPECT_EQ(confirm(session), !c.refused);
        // The first part guards the element access: a case that is accepted may open no dialog at
        // all.
        const bool toldFull =
            !answerer.seen.empty() && answerer.seen[0].texts.filter(QStringLiteral("磁盘空间不足")).size() > 0;
        EXPECT_EQ(toldFull, c.refused);
        if (c.refused) {
            ASSERT_EQ(answerer.seen.size(), 1u);
            EXPECT_TRUE(answerer.seen[0].texts.filter(QStringLiteral("当前可用 ")).size() > 0);
        }
    }
}

// Four checks of one session, each starting from the files the previous one left: intact, two
// small files missing, damage with the question cancelled, and the same damage with it confirmed.
// The order matters, since the confirmed run deletes what the cancelled run must find untouched.
TEST_F(ReplaySwitchTest, LocalFilesAreCheckedAndOnlyDamageOrLargeDownloadsAsk)
{
    const StorageSessionModel session = addDownloadedSession(QStringLiteral("S-local"));

    // Intact: no question, marked held.
    state().selectedSessions.update([](auto& list) { list.front().isCached = false; });
    {
        // With no answers listed a dialog would be cancelled and recorded, so confirm() would fail
        // visibly instead of waiting.
        DialogAnswerer answerer(&m_window, {});
        EXPECT_TRUE(confirm(session));
        EXPECT_TRUE(answerer.seen.empty());
        EXPECT_TRUE(listed(QStringLiteral("S-local")).isCached);
        EXPECT_GE(state().switchProgress.get(), 0.10);
        EXPECT_EQ(m_stages.first(), QStringLiteral("检查本地目录…"));
        EXPECT_TRUE(m_stages.contains(QStringLiteral("读取文件清单…")));
        EXPECT_EQ(m_stages.last(), QStringLiteral("校验本地文件…"));
    }

    // Two small files gone: fetched again without a question.
    QFile::remove(plainFile(QStringLiteral("S-local"), QStringLiteral("hrlist.bin")));
    // Both copies go. With the encrypted one left, the plain file could be decrypted again and
    // would not count as missing.
    QFile::remove(copyFile(QStringLiteral("S-local"), QStringLiteral("hrlist.bin")));
    QFile::remove(plainFile(QStringLiteral("S-local"), QStringLiteral("resplist.bin")));
    QFile::remove(copyFile(QStringLiteral("S-local"), QStringLiteral("resplist.bin")));
    {
        DialogAnswerer answerer(&m_window, {});
        EXPECT_TRUE(confirm(session));
        EXPECT_TRUE(answerer.seen.empty());
        EXPECT_FALSE(listed(QStringLiteral("S-local")).isCached);
        EXPECT_EQ(m_stages.last(), QStringLiteral("准备下载文件…"));
    }
    // Fetches the two files again, so the next part starts from a whole session and finds just the
    // damage made there.
    test::await(m_controller->getSessionFiles(listed(QStringLiteral("S-local"))), std::chrono::seconds(30));

    // One copy that no longer decrypts (its plain file gone) and one plain file damaged in place.
    const QString ecgCopy = copyFile(QStringLiteral("S-local"), QStringLiteral("ecgdata_1.bin"));
    QByteArray sealed = test::readFileBytes(ecgCopy);
    // Flipping bits in one byte keeps the file size, so the damage shows only when the content is
    // decrypted.
    sealed[sealed.size() - 5] = static_cast<char>(sealed[sealed.size() - 5] ^ 0x42);
    writeAll(ecgCopy, sealed);
    QFile::remove(plainFile(QStringLiteral("S-local"), QStringLiteral("ecgdata_1.bin")));
    QByteArray status = test::readFileBytes(plainFile(QStringLiteral("S-local"), QStringLiteral("status.bin")));
    // The encrypted copy of this file stays intact; only the plain one differs from what was
    // downloaded, and its size is unchanged.
    status[0] = static_cast<char>(status[0] ^ 0x11);
    writeAll(plainFile(QStringLiteral("S-local"), QStringLiteral("status.bin")), status);
    // A leftover of an unfinished write, placed next to the missing plain file to see that the
    // confirmed run clears it away too.
    writeAll(plainFile(QStringLiteral("S-local"), QStringLiteral("ecgdata_1.bin.tmp")), "partial");

    // Cancelled: nothing is deleted and the switch stops.
    {
        // The dialog is answered with cancel, so the run may look at the files and report them but
        // not touch them.
        DialogAnswerer answerer(&m_window, {false}, QStringLiteral("replay_file_issue_dialog.png"));
        EXPECT_FALSE(confirm(session));
        ASSERT_EQ(answerer.seen.size(), 1u);
        const SeenDialog& dialog = answerer.seen[0];
        EXPECT_EQ(dialog.title, QStringLiteral("检测到文件异常"));
        // Listed once, under the damaged files, though it is also missing from the folder.
        EXPECT_EQ(dialog.sections, QStringList{QStringLiteral("replayDamagedSection")});
        EXPECT_EQ(dialog.issueNames, (QStringList{QStringLiteral("status.bin"), QStringLiteral("ecgdata_1.bin")}));
        EXPECT_TRUE(dialog.texts.contains(QStringLiteral("有文件缺失或损坏。")));
        EXPECT_TRUE(dialog.texts.contains(QStringLiteral("是否重新下载这些文件？")));
        EXPECT_TRUE(dialog.texts.filter(QStringLiteral("总大小：")).size() == 1);
        EXPECT_EQ(m_stages.last(), QStringLiteral("等待处理文件异常…"));
        EXPECT_FALSE(listed(QStringLiteral("S-local")).isCached);
        EXPECT_TRUE(QFileInfo::exists(ecgCopy));
        EXPECT_TRUE(QFileInfo::exists(plainFile(QStringLiteral("S-local"), QStringLiteral("status.bin"))));
    }
    // Confirmed: the damaged file, the undecryptable copy and its leftovers go before the download.
    {
        DialogAnswerer answerer(&m_window, {true});
        // Called by the answerer while the dialog is open, which is the one moment at which the
        // hidden overlay can be observed; after the answer it is back.
        answerer.overlayProbe = [this] { return m_controller->sessionSwitchOverlay()->isShowing(); };
        EXPECT_TRUE(confirm(session));
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_FALSE(answerer.seen[0].overlayShowing) << "the dialog stands alone";
        EXPECT_TRUE(m_controller->sessionSwitchOverlay()->isShowing()) << "back after a yes";
        EXPECT_FALSE(QFileInfo::exists(ecgCopy));
        EXPECT_FALSE(QFileInfo::exists(plainFile(QStringLiteral("S-local"), QStringLiteral("ecgdata_1.bin.tmp"))));
        EXPECT_FALSE(QFileInfo::exists(plainFile(QStringLiteral("S-local"), QStringLiteral("status.bin"))));
        // The clean-up is limited to the files with an issue, so an intact neighbour has to
        // survive it.
        EXPECT_TRUE(QFileInfo::exists(plainFile(QStringLiteral("S-local"), QStringLiteral("hrlist.bin"))));
    }
}

// Checks two things that are decided separately: whether to ask, and what the dialog says. Damage
// asks at any size, while missing files ask only once the bytes to fetch reach 100 MiB.
TEST_F(ReplaySwitchTest, FileIssueDialogsFollowTheEffectiveSizeAndTheKindOfIssue)
{
    const auto issue = [](const char* name, std::optional<std::int64_t> size, SessionFileIssueReason reason) {
        SessionFileIssue i;
        i.fileName = QString::fromLatin1(name);
        i.size = size;
        i.reason = reason;
        return i;
    };
    using R = SessionFileIssueReason;

    struct Case
    {
        const char* name;
        std::vector<SessionFileIssue> damaged;
        std::vector<SessionFileIssue> missing;
        std::int64_t totalSize;
        // The bytes that have to be fetched. Known sizes are added up, 10 MiB and 10 MiB to 20
        // MiB; a file whose size is absent or 0 makes the session's total count instead.
        std::int64_t effective;
        QString title; // empty: no dialog
        // Built from the session's total and not from the bytes to fetch: the damaged 1 KB file
        // still shows 5.0 MB. With a total of 0 there is no line.
        std::optional<QString> sizeLine;
        // The note about a large file goes by the session's total too. It shows for 300 MiB but
        // not for missing files of 100 MiB whose session total is 0.
        bool note;
    };

    const std::vector<Case> cases = {
        {"two missing 10 MiB files",
         {},
         {issue("a.bin", 10 * kMiB, R::missing), issue("b.bin", 10 * kMiB, R::missing)},
         400 * kMiB,
         20 * kMiB,
         {},
         {},
         false},
        {"one missing file of unknown size in 300 MiB",
         {},
         {issue("a.bin", std::nullopt, R::missing)},
         314'572'800,
         314'572'800,
         QStringLiteral("需要下载回放文件"),
         QStringLiteral("总大小：300.0 MB"),
         true},
        {"one damaged 1 KB file",
         {issue("c.bin", 1024, R::corrupted)},
         {},
         5 * kMiB,
         1024,
         QStringLiteral("检测到文件异常"),
         QStringLiteral("总大小：5.0 MB"),
         false},
        {"missing files summing to 100 MiB",
         {},
         {issue("a.bin", 60 * kMiB, R::missing), issue("b.bin", 40 * kMiB, R::missing)},
         0,
         100 * kMiB,
         QStringLiteral("需要下载回放文件"),
         std::nullopt,
         false},
        {"a size of 0 counts as unknown", {}, {issue("a.bin", 0, R::missing)}, 2 * kMiB, 2 * kMiB, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SwitchPeer::effectiveSize(c.damaged, c.missing, c.totalSize), c.effective);
        StorageSessionModel session;
        session.sessionId = QStringLiteral("S-issues");
        session.totalSize = c.totalSize;
        ControllerPeer::enterSwitch(*m_controller, -1, 0.1);
        // Cleared after entering the switch, so the last stage was set by the confirmation.
        m_stages.clear();
        DialogAnswerer answerer(&m_window, {true});
        EXPECT_TRUE(test::await(SwitchPeer::confirmFileIssues(*m_controller, c.damaged, c.missing, session)));
        ASSERT_EQ(answerer.seen.size(), c.title.isEmpty() ? 0u : 1u);
        if (c.title.isEmpty()) {
            EXPECT_EQ(m_stages.last(), QStringLiteral("准备下载文件…"));
            continue;
        }
        // The text is also built directly from the same inputs, which ties the wording function to
        // what the open dialog really showed.
        const ReplayFileIssueDialogCopy copy = SwitchPeer::copy(!c.damaged.empty(), !c.missing.empty(), c.totalSize);
        EXPECT_EQ(answerer.seen[0].title, c.title);
        EXPECT_EQ(copy.title, c.title);
        EXPECT_EQ(copy.sizeLine, c.sizeLine);
        EXPECT_EQ(copy.largeFileNote.has_value(), c.note);
        EXPECT_EQ(answerer.seen[0].texts.contains(QStringLiteral("文件比较大，请耐心等待下载完成。")), c.note);
        if (c.sizeLine) {
            EXPECT_TRUE(answerer.seen[0].texts.contains(*c.sizeLine));
        }
    }
}

// Decryption fills the bar from 0.03 to 0.07. 37 % gives 0.03 + 0.04 × 0.37 = 0.0448, and 250 of
// 100 is held at 100 % and gives 0.07.
TEST_F(ReplaySwitchTest, DecryptionProgressShowsEachPercentOnceAndNothingAfterACancel)
{
    const std::int64_t epoch = ControllerPeer::enterSwitch(*m_controller, -1, 0.03);
    state().switchProgress.set(0.03);
    m_stages.clear();
    // The same variable goes into each call. 379 of 1000 is 37.9 %, cut to 37 % and so not
    // announced again, and a total of 0 gives no percent; the count stays at 1 through both.
    std::optional<int> last;
    int announced = 0;
    const Subscription count = state().switchStage.listen([&](const QString&) { ++announced; });
    SwitchPeer::showDecryptProgress(*m_controller, epoch, last, 37, 100);
    EXPECT_EQ(state().switchStage.get(), QStringLiteral("解密本地数据 37%…"));
    EXPECT_NEAR(state().switchProgress.get(), 0.0448, 1e-12);
    SwitchPeer::showDecryptProgress(*m_controller, epoch, last, 379, 1000); // still 37 %
    SwitchPeer::showDecryptProgress(*m_controller, epoch, last, 5, 0);      // no total yet
    EXPECT_EQ(announced, 1);
    SwitchPeer::showDecryptProgress(*m_controller, epoch, last, 250, 100); // over the top counts as 100
    EXPECT_EQ(state().switchStage.get(), QStringLiteral("解密本地数据 100%…"));
    EXPECT_NEAR(state().switchProgress.get(), 0.07, 1e-12);

    m_controller->cancelCurrentSessionSwitch();
    // The cancel has ended the switch this epoch belongs to, so a late report must not bring a
    // stage back onto the cleared state.
    SwitchPeer::showDecryptProgress(*m_controller, epoch, last, 1, 2);
    EXPECT_EQ(state().switchStage.get(), QString());
}

TEST_F(ReplaySwitchTest, ARealDecryptionIsShownAndACancelDuringTheChecksRaises)
{
    const StorageSessionModel session = addDownloadedSession(QStringLiteral("S-decrypt"));
    // Removes the plain copies and leaves the encrypted ones, which forces the check to decrypt
    // and so to show its progress.
    QDir(m_root.filePath(QStringLiteral("downloads/.plain"))).removeRecursively();
    EXPECT_TRUE(confirm(session));
    EXPECT_TRUE(m_stages.contains(QStringLiteral("解密本地数据 100%…"))) << m_stages.join(' ').toStdString();
    EXPECT_TRUE(listed(QStringLiteral("S-decrypt")).isCached);

    // The switch is cancelled while the files are checked: the check ends with the cancellation.
    bool cancelled = false;
    // The cancel is put off to the next turn of the event loop, so it does not run inside the
    // notification that set the stage. The flag lets it happen once, at the first such stage.
    const Subscription cancelInChecks = state().switchStage.listen([&](const QString& stage) {
        if (!cancelled && stage == QStringLiteral("校验本地文件…")) {
            cancelled = true;
            QTimer::singleShot(0, [this] { m_controller->cancelCurrentSessionSwitch(); });
        }
    });
    try {
        confirm(session);
        // Reached only if the confirmation returned normally, whatever its answer; a cancelled
        // check has to end by raising a cancel failure.
        ADD_FAILURE() << "a cancelled check must raise";
    } catch (const HttpFailure& failure) {
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
    }
    EXPECT_TRUE(cancelled);
}

// ---- the switch ----

TEST_F(ReplaySwitchTest, ACachedSessionIsReadFromItsCacheWithoutADownload)
{
    const StorageSessionModel session = addDownloadedSession(QStringLiteral("S-cached"));
    // The scripted review now reports a finished cache for this session, which sends the switch
    // down the reading path instead of a rebuild.
    m_review->completeCaches.insert(QStringLiteral("S-cached"));
    finishBuildWhenAsked({0.2, 0.6});
    EXPECT_EQ(runSwitch(session), QString());

    // Copies already current count as decrypted at once; those stages come and go.
    m_stages.removeIf([](const QString& stage) { return stage.startsWith(QStringLiteral("解密本地数据 ")); });
    EXPECT_EQ(m_stages,
              (QStringList{QStringLiteral("检查本地数据…"),
                           QStringLiteral("检查本地目录…"),
                           QStringLiteral("读取文件清单…"),
                           QStringLiteral("校验本地文件…"),
                           QStringLiteral("检查回放缓存…"),
                           QStringLiteral("读取缓存…"),
                           QStringLiteral("切换完成")}));
    // Walks the recorded pairs up to the end stage: the progress may not fall and stays at or
    // below 0.98, and only the end stage brings 1.0.
    double highest = 0;
    for (const auto& [stage, progress] : m_progress) {
        // The reset to zero with an empty stage would otherwise look like progress going
        // backwards.
        if (progress == 0.0 && stage.isEmpty()) {
            continue; // the clean-up
        }
        if (stage == QStringLiteral("切换完成")) {
            EXPECT_DOUBLE_EQ(progress, 1.0);
            break;
        }
        EXPECT_LE(progress, 0.98) << stage.toStdString();
        EXPECT_GE(progress, highest) << stage.toStdString();
        highest = std::max(highest, progress);
    }
    // The scripted build reported no more than 0.6 before it ended, so a value above 0.9 comes
    // from the switch moving the bar on by itself.
    EXPECT_GT(highest, 0.9); // the bar glided close to the top before the end
    EXPECT_EQ(objectGets(), 0);
    EXPECT_FALSE(state().sessionSwitching.get());
    EXPECT_EQ(state().switchStage.get(), QString());
    EXPECT_FALSE(m_controller->sessionSwitchOverlay()->isShowing());
    EXPECT_TRUE(listed(QStringLiteral("S-cached")).isChecked);
    EXPECT_EQ(state().currentReplaySession.get()->sessionId, QStringLiteral("S-cached"));
    EXPECT_EQ(m_review->session()->sessionId, QStringLiteral("S-cached"));
    // -1 stands for no build being waited for.
    EXPECT_EQ(ControllerPeer::activeBuildEpoch(*m_controller), -1);
}

// The files are on disk but no finished cache is registered, so the switch has to build it. The
// preparing stage appears, while the download stage and file requests must not.
TEST_F(ReplaySwitchTest, ALocallyHeldSessionWithAnIncompleteCacheIsRebuiltWithoutADownload)
{
    StorageSessionModel session = addDownloadedSession(QStringLiteral("S-held"));
    finishBuildWhenAsked();
    EXPECT_EQ(runSwitch(session), QString());
    EXPECT_TRUE(m_stages.contains(QStringLiteral("准备切换…")));
    EXPECT_FALSE(m_stages.contains(QStringLiteral("下载文件中…")));
    EXPECT_EQ(m_stages.last(), QStringLiteral("切换完成"));
    EXPECT_EQ(objectGets(), 0);
    EXPECT_TRUE(m_review->calls().contains(QStringLiteral("setSession(S-held)")));
}

TEST_F(ReplaySwitchTest, TheLoadedSessionIsOnlyMarkedAgainAndASecondSwitchIsIgnored)
{
    const StorageSessionModel loaded = addSession(QStringLiteral("S-loaded"));
    const StorageSessionModel other = addDownloadedSession(QStringLiteral("S-other"));
    // The spaces around the id check that the comparison with the wanted session trims it; an
    // exact comparison would start a whole switch.
    m_review->setSessionQuietly(QStringLiteral(" S-loaded "));
    const std::int64_t epoch = ControllerPeer::switchEpoch(*m_controller);
    EXPECT_EQ(runSwitch(loaded), QString());
    EXPECT_EQ(ControllerPeer::switchEpoch(*m_controller), epoch);
    EXPECT_FALSE(m_controller->sessionSwitchOverlay()->isShowing());
    EXPECT_TRUE(m_stages.isEmpty());
    EXPECT_TRUE(listed(QStringLiteral("S-loaded")).isChecked);

    // A build that never ends keeps the first switch running.
    QCoro::Task<> first = m_controller->switchReplaySession(other);
    // The scripted build ends only when told to, so from here on the first switch stays in its
    // wait while others are tried.
    ASSERT_TRUE(test::waitUntil([&] { return m_review->calls().contains(QStringLiteral("waitBuildDone(1)")); }));
    const std::int64_t running = ControllerPeer::switchEpoch(*m_controller);
    // Both calls return without raising and without a new epoch, whether the session is the loaded
    // one or a new one.
    EXPECT_EQ(runSwitch(loaded), QString());
    EXPECT_EQ(runSwitch(addSession(QStringLiteral("S-third"))), QString());
    EXPECT_EQ(ControllerPeer::switchEpoch(*m_controller), running);
    EXPECT_TRUE(state().sessionSwitching.get());
    // Nothing else would end the first switch. Its task is awaited before the test returns,
    // because it still works on the fixture's controller.
    m_controller->cancelCurrentSessionSwitch();
    test::await(std::move(first));
}

TEST_F(ReplaySwitchTest, ACancelDuringASlowTransferEndsTheSwitchQuietly)
{
    const StorageSessionModel session = addSession(QStringLiteral("S-slow"), 2);
    // Pieces of 16384 bytes with 10 ms between them make 1 MiB last about 0.64 seconds, long
    // enough to be caught halfway.
    m_ward->setSlowObjectChunks(16384, std::chrono::milliseconds(10));
    m_ward->setObjectFault(QStringLiteral("S-slow"), QStringLiteral("ecgdata_1.bin"), SwitchFault::slowChunks);
    QCoro::Task<> running = m_controller->switchReplaySession(session);
    // Waits for the first bytes of this very file, so that the cancel meets a transfer in progress
    // and not the checks before it.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& p = state().downloadProgress.get();
        return state().downloading.get() && p && p->currentFile == QStringLiteral("ecgdata_1.bin")
               && p->currentReceived > 0;
    }));
    EXPECT_EQ(state().switchStage.get(), QStringLiteral("下载文件中…"));
    EXPECT_TRUE(m_controller->sessionSwitchOverlay()->isShowing());
    m_controller->cancelCurrentSessionSwitch();
    EXPECT_FALSE(m_controller->sessionSwitchOverlay()->isShowing()); // at once
    EXPECT_EQ(state().downloadError.get(), QStringLiteral("已取消下载"));
    // A cancel by the user is not an error: the task ends without raising, and neither the failure
    // stage nor a toast may appear.
    EXPECT_NO_THROW(test::await(std::move(running)));
    EXPECT_FALSE(m_stages.contains(QStringLiteral("切换失败")));
    EXPECT_TRUE(toasts().isEmpty()) << toasts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(m_controller->sessionSwitchOverlay()->isShowing());
    EXPECT_FALSE(state().sessionSwitching.get());
    EXPECT_FALSE(m_review->calls().contains(QStringLiteral("setSession(S-slow)")));
}

// A download that failed its digest check left the failed session marked "已选择" while the
// review went on showing the session before it.
TEST_F(ReplaySwitchTest, AFailedDownloadLeavesTheSessionTheReviewHoldsChosen)
{
    // A first switch succeeds, so the review holds S-shown. The failure that follows must leave
    // the mark, the current session and the review all pointing at it.
    const StorageSessionModel shown = addDownloadedSession(QStringLiteral("S-shown"));
    finishBuildWhenAsked();
    ASSERT_EQ(runSwitch(shown), QString());
    ASSERT_EQ(m_review->session()->sessionId, QStringLiteral("S-shown"));

    const StorageSessionModel damaged = addSession(QStringLiteral("S-damaged"));
    // The ward delivers other bytes than the recorded ones for this file, so the transfer itself
    // works and the digest check fails.
    m_ward->setObjectFault(QStringLiteral("S-damaged"), QStringLiteral("ecgdata_1.bin"), SwitchFault::otherBytes);
    m_stages.clear();
    EXPECT_EQ(runSwitch(damaged), QString());
    EXPECT_EQ(m_stages.last(), QStringLiteral("切换失败"));
    EXPECT_EQ(m_review->session()->sessionId, QStringLiteral("S-shown"));
    EXPECT_FALSE(listed(QStringLiteral("S-damaged")).isChecked);
    EXPECT_TRUE(listed(QStringLiteral("S-shown")).isChecked);
    ASSERT_TRUE(state().currentReplaySession.get().has_value());
    EXPECT_EQ(state().currentReplaySession.get()->sessionId, QStringLiteral("S-shown"));
    EXPECT_FALSE(m_review->calls().contains(QStringLiteral("setSession(S-damaged)")));

    // With nothing replayed before, nothing is chosen after the failure.
    m_review->clearSession();
    // The review was emptied just before, so there is no earlier session to return to, and a
    // failure has to leave the whole list unmarked.
    const StorageSessionModel again = addSession(QStringLiteral("S-damaged-2"));
    m_ward->setObjectFault(QStringLiteral("S-damaged-2"), QStringLiteral("ecgdata_1.bin"), SwitchFault::otherBytes);
    EXPECT_EQ(runSwitch(again), QString());
    for (const StorageSessionModel& s : state().selectedSessions.get()) {
        EXPECT_FALSE(s.isChecked) << s.sessionId.toStdString();
    }
    EXPECT_FALSE(state().currentReplaySession.get().has_value());
}

// Two ways for a build to go wrong, a wait that gives up and a build that reports an error. Both
// end in the failure stage with the overlay hidden, and only the log tells them apart.
TEST_F(ReplaySwitchTest, ABuildThatTimesOutOrFailsEndsInSwitchFailed)
{
    struct Case
    {
        const char* name;
        bool timesOut;
        QString logged;
    };

    const std::vector<Case> cases = {
        {"time-out", true, QStringLiteral("session cache build timed out: sid=S-fail-0 buildEpoch=")},
        {"build error", false, QStringLiteral("cache build failed: 滤波失败")},
    };
    LoggerFile::flush();
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter makes the time-out case S-fail-0, the id its expected log text names.
        const StorageSessionModel session = addDownloadedSession(QStringLiteral("S-fail-%1").arg(index++));
        m_stages.clear();
        // Lines still waiting in the logger are written out before the folder is removed;
        // otherwise those of the preparation would turn up in the log read below.
        LoggerFile::flush();
        QDir(m_root.filePath(QStringLiteral("logs/replay"))).removeRecursively();
        // An answer of false makes the wait for the build give up. With no answer set, the wait
        // lasts until the finisher ends the build with its error.
        m_review->buildAnswer = c.timesOut ? std::optional(false) : std::nullopt;
        if (!c.timesOut) {
            m_review->completeCaches.insert(session.sessionId);
            finishBuildWhenAsked({0.4}, QStringLiteral("滤波失败"));
        }
        EXPECT_EQ(runSwitch(session), QString()); // reported on the overlay and in the log only
        EXPECT_EQ(m_stages.last(), QStringLiteral("切换失败"));
        EXPECT_FALSE(state().sessionSwitching.get());
        EXPECT_FALSE(m_controller->sessionSwitchOverlay()->isShowing());
        const QString log = test::replayLogLines(m_root.path()).join(QLatin1Char('\n'));
        EXPECT_TRUE(log.contains(QStringLiteral("stage=switch-error"))) << log.toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("stage=wait-session-cache-build-timeout")), c.timesOut);
        EXPECT_TRUE(log.contains(QStringLiteral("result=failed finalStage=切换失败")));
        // Takes back the scripted time-out before the next case, which needs a wait that ends with
        // its build.
        m_review->buildAnswer.reset();
        m_review->finishBuild(m_review->buildEpoch()); // the build the time-out left running
    }
}

// A is cancelled and B started before A has finished its own clean-up. That clean-up must see that
// another switch is running and leave the overlay and the switching flag alone.
TEST_F(ReplaySwitchTest, AStaleSwitchsCleanUpLeavesTheNextSwitchAlone)
{
    const StorageSessionModel first = addDownloadedSession(QStringLiteral("S-A"));
    const StorageSessionModel second = addDownloadedSession(QStringLiteral("S-B"));
    m_review->completeCaches = {QStringLiteral("S-A"), QStringLiteral("S-B")};
    // The last stage now stays 300 ms, which keeps A alive long enough for B to start inside that
    // time.
    SwitchPeer::shortenWaits(*m_controller, std::chrono::milliseconds(300), std::chrono::milliseconds(5));

    QCoro::Task<> a = m_controller->switchReplaySession(first);
    // The cancel comes only once A waits for its build, so A has handed its session to the review
    // and has the most to clean up.
    ASSERT_TRUE(test::waitUntil([&] { return m_review->calls().contains(QStringLiteral("waitBuildDone(1)")); }));
    m_controller->cancelCurrentSessionSwitch();
    // B starts while A still holds its last stage.
    QCoro::Task<> b = m_controller->switchReplaySession(second);
    ASSERT_TRUE(state().sessionSwitching.get());
    test::await(std::move(a));
    EXPECT_TRUE(state().sessionSwitching.get()) << "A's clean-up must leave B running";
    EXPECT_TRUE(m_controller->sessionSwitchOverlay()->isShowing());
    // Started after A has ended, so the finisher meets only the build of B.
    finishBuildWhenAsked();
    test::await(std::move(b));
    EXPECT_TRUE(m_stages.contains(QStringLiteral("切换完成")));
    EXPECT_EQ(m_review->session()->sessionId, QStringLiteral("S-B"));
    EXPECT_FALSE(state().sessionSwitching.get());
}

// Reads the log lines back to fix their form and order, since one switch has to be traceable
// through its session id, epoch and build epoch.
TEST_F(ReplaySwitchTest, OneSwitchsLinesReadBackFromTheReplayLog)
{
    const StorageSessionModel session = addDownloadedSession(QStringLiteral("S-log"));
    m_review->completeCaches.insert(QStringLiteral("S-log"));
    LoggerFile::flush();
    QDir(m_root.filePath(QStringLiteral("logs/replay"))).removeRecursively();
    finishBuildWhenAsked({0.5, 1.0});
    EXPECT_EQ(runSwitch(session), QString());
    const QStringList lines = test::replayLogLines(m_root.path());
    QStringList stages;
    for (const QString& line : lines) {
        // Lines without these fields or for another session are passed over. Repeats in a row are
        // merged, because the progress line is written several times during one build.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral(" sid=S-log epoch=\\d+ buildEpoch=-?\\d+ stage=(\\S+) costMs=\\d+"))
                .match(line);
        if (m.hasMatch() && (stages.isEmpty() || stages.last() != m.captured(1))) {
            stages << m.captured(1);
        }
    }
    EXPECT_EQ(stages,
              (QStringList{QStringLiteral("precheck-local-files"),
                           QStringLiteral("precheck-ready-cache"),
                           QStringLiteral("set-session-dispatch"),
                           QStringLiteral("wait-session-cache-build-start"),
                           QStringLiteral("wait-session-cache-build-progress"),
                           QStringLiteral("wait-build-done"),
                           QStringLiteral("overlay-hide-delay"),
                           QStringLiteral("switch-total")}));
    // The space after the stage keeps a stage from matching a longer one that begins the same way.
    // The first line wins, and a missing one gives an empty string that fails the checks.
    const auto lineOf = [&](const QString& stage) {
        return lines.filter(QStringLiteral("stage=") + stage + QLatin1Char(' ')).value(0);
    };
    // No build belongs to the switch yet while it checks the local files, hence -1.
    EXPECT_TRUE(lineOf(QStringLiteral("precheck-local-files")).contains(QStringLiteral("buildEpoch=-1 ")));
    // A value is followed by a space even at the end of the line, so the expected endings carry it
    // too.
    EXPECT_TRUE(lineOf(QStringLiteral("precheck-local-files")).endsWith(QStringLiteral("readyToContinue=true ")));
    EXPECT_TRUE(lineOf(QStringLiteral("precheck-ready-cache"))
                    .endsWith(QStringLiteral("targetCached=true hasReadyCache=true ")));
    EXPECT_TRUE(lineOf(QStringLiteral("set-session-dispatch")).endsWith(QStringLiteral("switchStage=读取缓存… ")));
    EXPECT_TRUE(lineOf(QStringLiteral("wait-session-cache-build-start"))
                    .endsWith(QStringLiteral("costMs=0 readCacheOnly=true switchStage=读取缓存… rawProgress=0.0000 "
                                             "displayedProgress=0.0000 ")));
    // Shares are written with four decimals, 0.5 as 0.5000. The flags that depend on the moment of
    // the poll are left open, while the error is empty and the counts of the scripted review are
    // zero.
    const QRegularExpression progressForm(QStringLiteral(
        "costMs=\\d+ done=(true|false) readCacheOnly=true switchStage=读取缓存… rawProgress=\\d\\.\\d{4} "
        "displayedProgress=\\d\\.\\d{4} switchProgress=\\d\\.\\d{4} controllerBuilding=(true|false) controllerError= "
        "ecgFileCount=0 afeCacheCount=0 readyChannelCount=0 channelBuilding=false channelProgress=0\\.0000 $"));
    EXPECT_TRUE(progressForm.match(lineOf(QStringLiteral("wait-session-cache-build-progress"))).hasMatch())
        << lineOf(QStringLiteral("wait-session-cache-build-progress")).toStdString();
    // This stage writes its progress with three decimals, unlike the polling lines.
    EXPECT_TRUE(lineOf(QStringLiteral("wait-build-done"))
                    .endsWith(QStringLiteral("switchStage=读取缓存… buildProgress=1.000 buildError= ")));
    EXPECT_TRUE(lineOf(QStringLiteral("switch-total")).endsWith(QStringLiteral("result=success finalStage=切换完成 ")));
}

TEST_F(ReplaySwitchTest, AStuckBuildIsLoggedOncePerFiveSecondsNotOncePerPoll)
{
    const StorageSessionModel session = addDownloadedSession(QStringLiteral("S-stuck"));
    // Time for the log's spacing comes from the fake clock, so eleven seconds pass in a fraction
    // of a real one.
    FakeClock fake;
    const test::ScopedClock scope(fake);
    LoggerFile::flush();
    QDir(m_root.filePath(QStringLiteral("logs/replay"))).removeRecursively();
    // Eleven seconds at 0 %; the wait polls every 5 ms meanwhile.
    QTimer ticker;
    // Eleven ticks advance the clock by a second each and the twelfth ends the build. The lines
    // fall at about 0, 5 and 10 seconds, so three is the most. At 20 ms a tick and 5 ms a poll,
    // logging each poll would give some 44.
    int seconds = 0;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The clock stands still until the switch waits for the build, so the checks before it do
        // not use up any of the eleven seconds.
        if (!m_review->building()
            || !m_review->calls().contains(QStringLiteral("waitBuildDone(%1)").arg(m_review->buildEpoch()))) {
            return;
        }
        if (seconds++ < 11) {
            fake.advance(std::chrono::seconds(1));
            return;
        }
        m_review->finishBuild(m_review->buildEpoch());
        ticker.stop();
    });
    ticker.start(20);
    EXPECT_EQ(runSwitch(session), QString());
    const int stuckLines = static_cast<int>(test::replayLogLines(m_root.path())
                                                .filter(QStringLiteral("stage=wait-session-cache-build-progress"))
                                                .filter(QStringLiteral("rawProgress=0.0000"))
                                                .size());
    // The first 0 %, then at most once for each five seconds that passed.
    EXPECT_GE(stuckLines, 2);
    EXPECT_LE(stuckLines, 3);
}

// Runs the same fixture with the real review controller. Builds then end by themselves, and
// `m_review` is null here.
class ReplayEndToEndTest : public ReplaySwitchTest
{
protected:
    ReplayEndToEndTest()
        : ReplaySwitchTest(true)
    {
    }
};

// Switches to a first session, a second one and back. The return has to work from the files and
// caches left on disk, without a single file request.
TEST_F(ReplayEndToEndTest, ASessionIsDownloadedBuiltAndReadAgainFromItsCache)
{
    const StorageSessionModel first = addSession(QStringLiteral("S-e2e-1"));
    const StorageSessionModel second = addSession(QStringLiteral("S-e2e-2"));
    EXPECT_EQ(runSwitch(first), QString());
    EXPECT_TRUE(m_stages.contains(QStringLiteral("下载文件中…")));
    EXPECT_EQ(m_stages.last(), QStringLiteral("切换完成")) << m_stages.join(' ').toStdString();
    // One GET for each file of the session: nothing is skipped and nothing fetched twice.
    EXPECT_EQ(objectGets(), static_cast<int>(m_files.at(QStringLiteral("S-e2e-1"))->files.size()));
    EXPECT_TRUE(listed(QStringLiteral("S-e2e-1")).isCached);
    const ReplayCacheController& review = m_controller->reviewController();
    EXPECT_EQ(review.session()->sessionId, QStringLiteral("S-e2e-1"));
    // No error may be shown as an absent value or as an empty text; both are accepted.
    EXPECT_FALSE(review.error().has_value() && !review.error()->isEmpty());
    EXPECT_FALSE(review.ecgFiles().empty());

    EXPECT_EQ(runSwitch(second), QString());
    EXPECT_EQ(m_stages.last(), QStringLiteral("切换完成"));
    EXPECT_EQ(review.session()->sessionId, QStringLiteral("S-e2e-2"));

    // Back to the first: its files and caches are still there.
    m_backend.clearRequests();
    m_stages.clear();
    // Passes the list's current entry, which carries the flags set by the first switch, rather
    // than the copy made before the download.
    EXPECT_EQ(runSwitch(listed(QStringLiteral("S-e2e-1"))), QString());
    EXPECT_EQ(m_stages.last(), QStringLiteral("切换完成")) << m_stages.join(' ').toStdString();
    EXPECT_EQ(objectGets(), 0);
    EXPECT_EQ(review.session()->sessionId, QStringLiteral("S-e2e-1"));
    EXPECT_TRUE(listed(QStringLiteral("S-e2e-1")).isChecked);
    EXPECT_FALSE(listed(QStringLiteral("S-e2e-2")).isChecked);
}

// The replay of the ward's session with damaged frames: the dialog's totals counted a dropped frame
// that no file row showed. Each row must show its own file's figures as its cache's meta file
// records them, and the rows must add up to the totals.
TEST_F(ReplayEndToEndTest, EachFrameIssueRowShowsItsOwnFilesFigures)
{
    // This session comes with its own device and record, so the model is put together here instead
    // of by addSession().
    ward_sim::addDamagedFramesSession(*m_ward);
    const json::Json record = ward_sim::damagedFramesSessionRecord();
    const QString id = ward_sim::kDamagedFramesSessionId;
    StorageSessionModel session;
    session.sessionId = id;
    session.sessionName = QStringLiteral("张伟 夜间监测（存储卡异常）");
    session.prefixKey = test::recordedSessionPrefixKey(QStringLiteral("QV2401000101"), id);
    for (const auto& [name, bytes] : test::recordedSessionFiles(record)->files) {
        session.totalSize += bytes.size();
    }
    state().selectedSessions.update([&](auto& list) { list.push_back(session); });
    EXPECT_EQ(runSwitch(session), QString());
    ASSERT_EQ(m_stages.last(), QStringLiteral("切换完成")) << m_stages.join(' ').toStdString();
    const ReplayCacheController& review = m_controller->reviewController();
    // Run twice on the same review, after the build and after reading back from the caches, so
    // both ways must lead to the same figures.
    const auto checkRows = [&] {
        EXPECT_TRUE(review.hasFrameIssues());
        EXPECT_FALSE(review.building());

        const FrameIssueDetailsContent content(review);
        const std::vector<FrameIssueFileRow*> rows = content.fileRows();
        EXPECT_EQ(rows.size(), 3u);
        // Keyed by file name, so the figures can be compared file by file whatever the order of
        // the rows.
        std::map<QString, QString> shown;
        for (const FrameIssueFileRow* row : rows) {
            shown[row->nameText()] = row->figuresText();
        }
        std::int64_t dropped = 0;
        for (const AfeCacheInfo& cache : review.afeCaches()) {
            QFile metaFile(EcgReviewFileOps::afeCacheMetaPathOf(cache.outputPath));
            EXPECT_TRUE(metaFile.open(QIODevice::ReadOnly)) << metaFile.fileName().toStdString();
            const QJsonObject meta = QJsonDocument::fromJson(metaFile.readAll()).object();
            const auto droppedHere = meta.value(QStringLiteral("droppedFrames")).toInteger();
            const auto padded = meta.value(QStringLiteral("paddedPackets")).toInteger();
            dropped += droppedHere;
            const QString name = QStringLiteral("ecgdata_%1.bin").arg(cache.fileIndex);
            // A file with all four figures at zero has nothing to report and must not have a row.
            if (droppedHere == 0 && padded == 0 && meta.value(QStringLiteral("skippedBytes")).toInteger() == 0
                && meta.value(QStringLiteral("resyncCount")).toInteger() == 0) {
                EXPECT_EQ(shown.count(name), 0u) << name.toStdString();
                continue;
            }
            EXPECT_EQ(shown.count(name), 1u) << name.toStdString();
            EXPECT_TRUE(shown[name].startsWith(QStringLiteral("坏帧 %1 / 补齐 %2 包 / ").arg(droppedHere).arg(padded)))
                << name.toStdString() << ": " << shown[name].toStdString();
        }
        // Without at least one dropped frame the comparison of the total would only prove that
        // zero equals zero.
        EXPECT_GE(dropped, 1);
        const auto tile = std::ranges::find_if(content.grid()->tiles(), [](const FrameIssueMetric* m) {
            return m->label() == QStringLiteral("坏帧/残帧");
        });
        // A failed assertion leaves the lambda only, which is enough to keep the missing tile from
        // being read.
        ASSERT_NE(tile, content.grid()->tiles().end());
        EXPECT_EQ((*tile)->value(), QStringLiteral("%1 帧").arg(dropped));
    };
    // Once every channel is built, and again when the session is read back from its caches.
    ASSERT_TRUE(test::waitUntil([&] { return review.readyChannelCacheCount() == 8; }, std::chrono::seconds(60)));
    checkRows();
    // Switching to another session first makes the review let go of this one, so the way back has
    // to read it from its caches.
    const StorageSessionModel other = addSession(QStringLiteral("S-frames-other"));
    EXPECT_EQ(runSwitch(other), QString());
    EXPECT_EQ(runSwitch(listed(id)), QString());
    EXPECT_EQ(review.session()->sessionId, id);
    checkRows();
}

// Both switches are held at their file-list request, so the order of events is set by the test and
// not by timing. The clean-up of A runs while B is in the middle of checking, and may remove the
// plain folder of S-stale but not that of S-next.
TEST_F(ReplayEndToEndTest, AStaleSwitchsCleanUpKeepsTheFolderOfTheSwitchCheckingIt)
{
    const StorageSessionModel first = addDownloadedSession(QStringLiteral("S-stale"));
    const StorageSessionModel second = addDownloadedSession(QStringLiteral("S-next"));
    // Each session's file list waits for the test: A is cancelled and B started while both check
    // their local files, and A ends while B is still at it.
    const auto holdFirst = std::make_shared<test::ReplyHold>();
    // Two separate holds, so that A can be let go while B stays where it is.
    const auto holdSecond = std::make_shared<test::ReplyHold>();
    holdFirst->hold();
    holdSecond->hold();
    const QString base = m_backend.baseUrl();
    // The handler captures copies and shared holds, so answering a request does not depend on
    // members of the fixture.
    const std::map<QString, json::Json> records = m_records;
    const auto sessionOf = [](const FakeRequest& r) { return json::textForm(json::member(r.json, "sessionId")); };
    // Answers the file-list request itself: it looks up the session id, waits at that session's
    // hold and then returns the usual links from the stored record.
    m_backend.onJson(QStringLiteral("POST"),
                     QStringLiteral("/uploads/files/download-urls"),
                     [holdFirst, holdSecond, base, records, sessionOf](const FakeRequest& r) {
                         const QString id = sessionOf(r);
                         (id == QStringLiteral("S-stale") ? holdFirst : holdSecond)->waitWhileHeld();
                         return FakeReply::json(200,
                                                {{"code", 0},
                                                 {"data", test::recordedSessionLinks(records.at(id), base, false)},
                                                 {"message", "success"}});
                     });
    // An arrived request shows that the switch for this session has reached its local check and
    // now waits there.
    const auto listAsked = [&](const QString& id) {
        for (const FakeRequest& r : m_backend.requests()) {
            if (r.path == QStringLiteral("/uploads/files/download-urls") && sessionOf(r) == id) {
                return true;
            }
        }
        return false;
    };

    QCoro::Task<> a = m_controller->switchReplaySession(first);
    ASSERT_TRUE(test::waitUntil([&] { return listAsked(QStringLiteral("S-stale")); }));
    m_controller->cancelCurrentSessionSwitch();
    QCoro::Task<> b = m_controller->switchReplaySession(second);
    ASSERT_TRUE(test::waitUntil([&] { return listAsked(QStringLiteral("S-next")); }));
    holdFirst->release();
    test::await(std::move(a)); // A's clean-up has run
    // B was reading this folder while A cleaned up, so a missing file here would mean that A
    // removed what belongs to another switch.
    EXPECT_TRUE(QFileInfo::exists(plainFile(QStringLiteral("S-next"), QStringLiteral("status.bin"))));
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("downloads/.plain/S-stale"))))
        << "a stale switch still cleans the folder it held";

    holdSecond->release();
    test::await(std::move(b), std::chrono::seconds(30));
    EXPECT_EQ(m_stages.last(), QStringLiteral("切换完成")) << m_stages.join(' ').toStdString();
    // If the folder of B had been harmed, its files would have to be fetched again and both checks
    // would show it.
    EXPECT_FALSE(m_stages.contains(QStringLiteral("下载文件中…")));
    EXPECT_EQ(objectGets(), 0);
    EXPECT_EQ(m_controller->reviewController().session()->sessionId, QStringLiteral("S-next"));
    EXPECT_TRUE(listed(QStringLiteral("S-next")).isCached);
}

// The build moves the bar from its base up to a cap of 0.95, or 0.98 while a cache is read. From
// 0.18, half a build gives 0.18 + 0.5 × (0.95 − 0.18) = 0.565.
TEST(ReplaySwitchMapping, CacheProgressMapsOntoTheRestOfTheBar)
{
    struct Case
    {
        const char* name;
        double base;
        QString stage;
        double build;
        double expected;
    };

    // The edge cases pin the order of the limits. A base of 0.97 is first lowered to 0.9, a build
    // share of 7 counts as 1, and one that is not a number counts as 0, so the base of 0.5
    // remains. The space before the reading stage checks that the stage is trimmed before it is
    // compared.
    const std::vector<Case> cases = {
        {"filtering from 0.18, half", 0.18, QStringLiteral("滤波缓存中…"), 0.5, 0.565},
        {"reading caps at 0.98", 0.18, QStringLiteral(" 读取缓存…"), 1.0, 0.98},
        {"filtering caps at 0.95", 0.18, QStringLiteral("准备切换…"), 1.0, 0.95},
        {"a base above 0.9 counts as 0.9", 0.97, QStringLiteral("准备切换…"), 0.0, 0.9},
        {"progress beyond 1 is whole", 0.5, QStringLiteral("滤波缓存中…"), 7.0, 0.95},
        {"not a number is nothing", 0.5, QStringLiteral("滤波缓存中…"), std::nan(""), 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh controller for each case, so no base or stage carries over from the one before.
        ReportMainController controller(std::make_unique<test::ScriptedReplayCacheController>());
        SwitchPeer::setProgressBase(controller, c.base);
        controller.state().switchStage.set(c.stage);
        EXPECT_NEAR(SwitchPeer::mapCacheProgress(controller, c.build), c.expected, 1e-12);
    }
}

} // namespace
} // namespace qv
