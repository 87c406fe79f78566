/*
 * Checks when the report page's controller starts, cancels or suspends a switch of the replay
 * session, and what state it leaves behind. ReportHarness builds the controller over a scripted
 * replay cache that records calls, and ReportPeer reads and sets the controller's epochs, tokens
 * and progress values. A typical test prepares the observable state, gives the controller cancel
 * tokens, triggers one action and then compares the epoch, the token reasons and the recorded
 * calls. The switch epoch is the main witness: it rises by one when a switch starts, is cancelled
 * or is suspended, and stays when nothing happens. The controller must be closed once before it is
 * destroyed, either by the test or by the harness.
 */
#include "common/apis/http_types.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"
#include "common/widgets/dialogs/app_modal_dialog.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_main_controller.h"
#include "pages/report/report_main/widgets/session_switch_overlay/session_switch_overlay.h"
#include "report_main_controller_test_peer.h"
#include "scoped_clock.h"
#include "scripted_replay_cache_controller.h"
#include "test_support.h"
#include "toolkit/service_registry.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace qv {
namespace {

using ReportPeer = ReportMainControllerTestPeer;
using test::ScriptedReplayCacheController;

// The id is kept exactly as given, blanks included, which the tests on trimmed ids depend on. The
// checked flag is what the tests call the mark.
StorageSessionModel reportSession(const QString& id, bool checked = false)
{
    StorageSessionModel s;
    s.sessionId = id;
    s.sessionName = id + QStringLiteral(" 夜间监测");
    s.isChecked = checked;
    return s;
}

// Each patient made here has the same id and number, so tests can tell two of them apart by name
// only.
PatientModel reportPatient(const QString& name)
{
    PatientModel p;
    p.id = 1001;
    p.name = name;
    p.patientNumber = QStringLiteral("ZY2025030101");
    return p;
}

// Runs both editions in one build; the built one comes back at the end.
class EditionOverride
{
public:
    explicit EditionOverride(AppEdition edition)
    {
        Global::overrideEditionForTesting(edition);
    }

    // Overrides do not nest: this resets to no override, not to the value that was set before, so
    // two of these objects should not be alive at once.
    ~EditionOverride()
    {
        Global::overrideEditionForTesting(std::nullopt);
    }

    // A copy would clear the override in its own destructor while the first object still counted
    // on it.
    EditionOverride(const EditionOverride&) = delete;
    EditionOverride& operator=(const EditionOverride&) = delete;
};

// A controller over a scripted replay cache, initialised as the page's registry would.
struct ReportHarness
{
    explicit ReportHarness(AppEdition edition = AppEdition::full)
        : editionOverride(edition)
    {
        auto scripted = std::make_unique<ScriptedReplayCacheController>();
        // The raw pointer is taken before the move, since the controller owns the cache from then
        // on. review is therefore usable only while the controller keeps the cache alive.
        review = scripted.get();
        controller = std::make_unique<ReportMainController>(std::move(scripted));
        controller->onInit();
    }

    ~ReportHarness()
    {
        // Switches still waiting on the scripted build end here, as they would at a suspend.
        if (!closed) {
            controller->onClose();
        }
    }

    // Gives write access even from a const harness, so tests can set observables directly without
    // going through the controller's own actions.
    ReportMainState& state() const
    {
        return controller->state();
    }

    // Writes the choice straight into the state instead of going through the picker, so marks stay
    // as the caller gave them. An accepted picker result would have them removed.
    void choose(std::vector<StorageSessionModel> sessions)
    {
        state().selectedPatient.set(reportPatient(QStringLiteral("张伟")));
        state().selectedSessions.set(std::move(sessions));
    }

    // Declared first so that the edition is set before the controller is built and is reset only
    // after the controller is gone.
    EditionOverride editionOverride;
    ScriptedReplayCacheController* review = nullptr;
    std::unique_ptr<ReportMainController> controller;
    // Set by a test that calls onClose itself, so that the destructor does not close the
    // controller a second time.
    bool closed = false;
};

// ---- modules, visibility and the replay mark ----

TEST(ReportMainModules, EditionModuleVisibilityAndMarkDecideWhatStartsSuspendsOrStays)
{
    enum class Action
    {
        showReplay,
        showStagedReport,
        leavePage,
        enterPage,
    };
    // A start and a suspend both raise the epoch by one; the sessionSwitching flag tells them
    // apart.
    enum class Outcome
    {
        switchStarts,
        suspends,
        nothing,
    };

    // shown is the module before the action. marked puts the mark on S2, and reviewHoldsMarked
    // loads S2 into the replay cache beforehand.
    struct Case
    {
        const char* name;
        ReportModule shown;
        bool marked;
        bool reviewHoldsMarked;
        Action action;
        Outcome outcome;
    };

    // The cases pin two rules. A switch starts when replay comes into view with a marked session
    // that the cache does not hold yet; entering the page with that session still held starts
    // nothing. A suspend follows when replay gives way to the staged report or when the page is
    // left, whichever module shows and even without a mark.
    const std::vector<Case> cases = {
        {"replay shown with a marked session",
         ReportModule::stagedReport,
         true,
         false,
         Action::showReplay,
         Outcome::switchStarts},
        {"replay shown without a mark", ReportModule::stagedReport, false, false, Action::showReplay, Outcome::nothing},
        {"replay shown again while it shows", ReportModule::replay, true, false, Action::showReplay, Outcome::nothing},
        {"staged report shown again while it shows",
         ReportModule::stagedReport,
         true,
         false,
         Action::showStagedReport,
         Outcome::nothing},
        {"staged report shown from replay",
         ReportModule::replay,
         true,
         true,
         Action::showStagedReport,
         Outcome::suspends},
        {"page left in the staged report",
         ReportModule::stagedReport,
         false,
         false,
         Action::leavePage,
         Outcome::suspends},
        {"page left in replay", ReportModule::replay, true, true, Action::leavePage, Outcome::suspends},
        {"page entered in replay", ReportModule::replay, true, false, Action::enterPage, Outcome::switchStarts},
        {"page entered on the staged report",
         ReportModule::stagedReport,
         true,
         false,
         Action::enterPage,
         Outcome::nothing},
        {"page entered in replay, session still held",
         ReportModule::replay,
         true,
         true,
         Action::enterPage,
         Outcome::nothing},
        {"page entered in replay without a mark",
         ReportModule::replay,
         false,
         false,
         Action::enterPage,
         Outcome::nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportHarness h;
        h.choose({reportSession(QStringLiteral("S1")), reportSession(QStringLiteral("S2"), c.marked)});
        // Set directly and not through switchModule, which could itself start a switch or suspend
        // before the action under test.
        h.state().module_.set(c.shown);
        if (c.reviewHoldsMarked) {
            // The held copy carries no mark; it corresponds to the marked S2 in the list by its
            // id.
            h.review->setSession(reportSession(QStringLiteral("S2")));
        }
        h.state().downloading.set(true);
        const auto downloadToken = ReportPeer::giveSessionDownloadToken(*h.controller);
        const auto metricToken = ReportPeer::giveMetricFileToken(*h.controller);
        // Forgets what the setup caused, so that the calls and the epoch read from here on measure
        // the action alone.
        h.review->clearCalls();
        const std::int64_t epoch = ReportPeer::switchEpoch(*h.controller);

        switch (c.action) {
        case Action::showReplay:
            h.controller->switchModule(ReportModule::replay);
            break;
        case Action::showStagedReport:
            h.controller->switchModule(ReportModule::stagedReport);
            break;
        case Action::leavePage:
            h.controller->onApplicationVisibilityChanged(false);
            break;
        case Action::enterPage:
            h.controller->onApplicationVisibilityChanged(true);
            break;
        }

        switch (c.outcome) {
        case Outcome::switchStarts:
            EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch + 1);
            EXPECT_TRUE(h.state().sessionSwitching.get());
            // Starting a switch cancels a metrics load that is under way. The reason text shows
            // which path cancelled the token, which a plain check for cancellation would not.
            EXPECT_EQ(metricToken->reason(), QStringLiteral("replay session switch started"));
            break;
        case Outcome::suspends:
            EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch + 1);
            EXPECT_FALSE(h.state().sessionSwitching.get());
            EXPECT_EQ(h.review->calls(), QStringList{QStringLiteral("clearSession")});
            EXPECT_EQ(downloadToken->reason(), QStringLiteral("replay suspended"));
            EXPECT_TRUE(h.state().downloading.get()) << "a suspend leaves the download flag alone";
            // Both suspends cancel the session download, but the metrics load is cancelled only
            // when the page is left. Turning to the staged report lets it run on.
            EXPECT_EQ(metricToken->isCancelled(), c.action == Action::leavePage);
            if (c.action == Action::leavePage) {
                EXPECT_EQ(metricToken->reason(), QStringLiteral("online analysis hidden"));
            }
            break;
        case Outcome::nothing:
            EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch);
            EXPECT_FALSE(h.state().sessionSwitching.get());
            EXPECT_TRUE(h.review->calls().isEmpty()) << h.review->calls().join(',').toStdString();
            EXPECT_FALSE(downloadToken->isCancelled());
            EXPECT_FALSE(metricToken->isCancelled());
            break;
        }
        // switchModule stores the requested module even when it starts nothing, whereas a change
        // of visibility leaves the module alone.
        const bool switched = c.action == Action::showReplay || c.action == Action::showStagedReport;
        if (switched) {
            EXPECT_EQ(h.state().module_.get(),
                      c.action == Action::showReplay ? ReportModule::replay : ReportModule::stagedReport);
        } else {
            EXPECT_EQ(h.state().module_.get(), c.shown);
        }
    }
}

TEST(ReportMainModules, TheEditionGivesTheFirstModuleAndTheOneAfterAClear)
{
    for (const AppEdition edition : {AppEdition::simple, AppEdition::full}) {
        SCOPED_TRACE(edition == AppEdition::simple ? "simple" : "full");
        ReportHarness h(edition);
        // The simple edition opens on the staged report and the full one on replay; a clear has to
        // return to the same module.
        const ReportModule expected = edition == AppEdition::simple ? ReportModule::stagedReport : ReportModule::replay;
        EXPECT_EQ(h.state().module_.get(), expected);

        h.choose({reportSession(QStringLiteral("S1"), true)});
        // For the full edition this moves away from the expected module, so the clear has to bring
        // replay back.
        h.state().module_.set(ReportModule::stagedReport);
        h.state().exportingPdf.set(true);
        h.state().pdfTempPath.set(QStringLiteral("/tmp/report.pdf"));
        h.state().pdfSavedPath.set(QStringLiteral("/home/nurse/report.pdf"));
        h.state().downloading.set(true);
        h.state().downloadError.set(QStringLiteral("x"));
        h.state().metricsLoading.set(true);
        // An open drawer is the reset value, so it is closed first; otherwise the check after the
        // clear could not tell a reset from no change.
        h.state().replayDrawerOpen.set(false);
        h.state().replayDrawerHandlePressed.set(true);
        // Starts a switch with build epoch 4 active and a progress base of 0.3, so that the -1 and
        // 0.0 expected later prove a reset.
        ReportPeer::enterSwitch(*h.controller, 4, 0.3);
        const auto downloadToken = ReportPeer::giveSessionDownloadToken(*h.controller);
        const auto metricToken = ReportPeer::giveMetricFileToken(*h.controller);
        const std::int64_t epoch = ReportPeer::switchEpoch(*h.controller);
        const std::int64_t generation = ReportPeer::metricsGeneration(*h.controller);
        h.review->clearCalls();

        h.controller->clearSelectedPatientAndData();

        EXPECT_EQ(h.state().module_.get(), expected);
        EXPECT_FALSE(h.state().selectedPatient.get().has_value());
        EXPECT_TRUE(h.state().selectedSessions.get().empty());
        EXPECT_FALSE(h.state().currentReplaySession.get().has_value());
        EXPECT_FALSE(h.state().downloading.get());
        EXPECT_FALSE(h.state().downloadError.get().has_value());
        EXPECT_FALSE(h.state().metricsLoading.get());
        EXPECT_TRUE(h.state().replayDrawerOpen.get());
        EXPECT_FALSE(h.state().replayDrawerHandlePressed.get());
        EXPECT_FALSE(h.state().sessionSwitching.get());
        EXPECT_EQ(h.state().switchStage.get(), QString());
        EXPECT_EQ(h.state().switchProgress.get(), 0.0);
        // The export runs on its own: its flag and paths stay.
        EXPECT_TRUE(h.state().exportingPdf.get());
        EXPECT_EQ(h.state().pdfTempPath.get(), QStringLiteral("/tmp/report.pdf"));
        EXPECT_EQ(h.state().pdfSavedPath.get(), QStringLiteral("/home/nurse/report.pdf"));
        // With the epoch moved on, work that still carries the old one counts as cancelled,
        // because isSessionSwitchCancelled compares the two.
        EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch + 1);
        EXPECT_EQ(ReportPeer::metricsGeneration(*h.controller), generation + 1);
        // -1 stands for no active build; a later cancel then has no build to clear.
        EXPECT_EQ(ReportPeer::activeBuildEpoch(*h.controller), -1);
        EXPECT_EQ(ReportPeer::lastLoggedCachePercent(*h.controller), -1);
        EXPECT_FALSE(ReportPeer::cacheReadyAtSwitchStart(*h.controller));
        EXPECT_EQ(ReportPeer::switchProgressBase(*h.controller), 0.0);
        EXPECT_EQ(downloadToken->reason(), QStringLiteral("clear selected patient and data"));
        EXPECT_EQ(metricToken->reason(), QStringLiteral("clear selected patient and data"));
        EXPECT_EQ(h.review->calls(), QStringList{QStringLiteral("clearSession")});
    }
}

TEST(ReportMainModules, APickerChoiceLeavesNothingMarkedSoReplayStartsNothing)
{
    ReportHarness h;
    h.choose({reportSession(QStringLiteral("OLD"), true)});
    // The old session is marked, held by the cache and current all at once, so the new choice has
    // to undo each of these.
    h.review->setSession(reportSession(QStringLiteral("OLD")));
    h.state().currentReplaySession.set(reportSession(QStringLiteral("OLD")));

    bool picked = false;
    h.controller->setPatientSessionPicker([&] {
        auto* content = new QWidget;
        // The call is queued because the content is not inside a dialog yet while this function
        // runs. It runs once the event loop turns, when there is an enclosing dialog to close.
        QMetaObject::invokeMethod(
            content,
            [content, &picked] {
                picked = AppModalDialog::closeEnclosing(
                    content,
                    patientSessionPickerResult(
                        reportPatient(QStringLiteral("王芳")),
                        {reportSession(QStringLiteral("S1"), true), reportSession(QStringLiteral("S2"))}));
            },
            Qt::QueuedConnection);
        return content;
    });
    QWidget window;
    window.resize(800, 600);
    window.show();
    test::await(h.controller->showPatientSessionDialog(&window));
    // picked stays false if the queued call did not run or closeEnclosing returned false; the
    // checks below would then be reading the old choice.
    ASSERT_TRUE(picked);

    EXPECT_EQ(h.state().selectedPatient.get()->name, QStringLiteral("王芳"));
    ASSERT_EQ(h.state().selectedSessions.get().size(), 2u);
    // S1 left the picker with a mark, so an unmarked list shows that the controller removed it.
    for (const StorageSessionModel& s : h.state().selectedSessions.get()) {
        EXPECT_FALSE(s.isChecked) << s.sessionId.toStdString();
    }
    // The harness runs the full edition, which opens on replay, so accepting a choice is what
    // moved the page to the staged report.
    EXPECT_EQ(h.state().module_.get(), ReportModule::stagedReport);
    EXPECT_FALSE(h.state().currentReplaySession.get().has_value());
    EXPECT_FALSE(h.review->session().has_value());

    // Replay comes into view with two sessions but no mark, so there is nothing to switch to and
    // the epoch must not move.
    const std::int64_t epoch = ReportPeer::switchEpoch(*h.controller);
    h.controller->switchModule(ReportModule::replay);
    EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch);
    EXPECT_FALSE(h.state().sessionSwitching.get());
}

TEST(ReportMainModules, ADismissedPickerKeepsTheChoice)
{
    ReportHarness h;
    h.choose({reportSession(QStringLiteral("S1"), true)});
    // Closing without a result is what counts as dismissing the picker. The call is queued so that
    // the dialog exists by then.
    h.controller->setPatientSessionPicker([] {
        auto* content = new QWidget;
        QMetaObject::invokeMethod(
            content, [content] { AppModalDialog::closeEnclosing(content); }, Qt::QueuedConnection);
        return content;
    });
    QWidget window;
    window.show();
    test::await(h.controller->showPatientSessionDialog(&window));
    EXPECT_EQ(h.state().selectedPatient.get()->name, QStringLiteral("张伟"));
    ASSERT_EQ(h.state().selectedSessions.get().size(), 1u);
    EXPECT_TRUE(h.state().selectedSessions.get().front().isChecked);
    // Still the full edition's first module: unlike an accepted choice, a dismissed one does not
    // turn the page to the staged report.
    EXPECT_EQ(h.state().module_.get(), ReportModule::replay);
}

TEST(ReportMainModules, AfterASuspendReplaySwitchesAgainToTheMarkedSession)
{
    ReportHarness h;
    h.choose({reportSession(QStringLiteral("S1")), reportSession(QStringLiteral("S2"), true)});
    // The cache starts out holding the marked session, the state a finished switch would leave
    // behind.
    h.review->setSession(reportSession(QStringLiteral("S2")));
    h.state().module_.set(ReportModule::replay);

    h.controller->switchModule(ReportModule::stagedReport);
    EXPECT_FALSE(h.review->session().has_value());
    // Read after the suspend, which raises the epoch itself, so that the check below counts only
    // the new switch.
    const std::int64_t epoch = ReportPeer::switchEpoch(*h.controller);

    // S2 kept its mark through the suspend but is no longer held, and that combination starts a
    // switch.
    h.controller->switchModule(ReportModule::replay);
    EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch + 1);
    EXPECT_TRUE(h.state().sessionSwitching.get());
}

// ---- which session is the replay's ----

TEST(ReportMainSelection, CurrentReplaySessionComparesTrimmedIdsAndNeverMatchesABlankOne)
{
    // An absent held value means that the cache has no session at all, which is a different case
    // from a session with an empty id.
    struct Case
    {
        const char* name;
        std::optional<QString> held;
        QString asked;
        bool expected;
    };

    // " S1 " and "S1  " both trim to "S1" and match. Two blank ids also trim to equal strings, yet
    // they must not match, so equality alone is not enough.
    const std::vector<Case> cases = {
        {"same id", QStringLiteral("S1"), QStringLiteral("S1"), true},
        {"padded on both sides", QStringLiteral(" S1 "), QStringLiteral("S1  "), true},
        {"another id", QStringLiteral("S1"), QStringLiteral("S2"), false},
        {"nothing held", std::nullopt, QStringLiteral("S1"), false},
        {"blank asked", QStringLiteral("S1"), QStringLiteral("  "), false},
        {"blank held and asked", QStringLiteral(" "), QStringLiteral(""), false},
        {"empty held and asked", QStringLiteral(""), QStringLiteral(""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportHarness h;
        if (c.held) {
            h.review->setSession(reportSession(*c.held));
        }
        EXPECT_EQ(h.controller->isCurrentReplaySession(reportSession(c.asked)), c.expected);
    }
}

TEST(ReportMainSelection, SyncMarksTrimmedMatchesAndTheLastMatchBecomesCurrent)
{
    ReportHarness h;
    // This id and the next both trim to S7, so the names are what tells the two sessions apart in
    // the checks on the current one.
    StorageSessionModel first = reportSession(QStringLiteral(" S7 "));
    first.sessionName = QStringLiteral("first");
    StorageSessionModel second = reportSession(QStringLiteral("S7"));
    second.sessionName = QStringLiteral("second");
    h.choose({reportSession(QStringLiteral("S1"), true), first, second});
    int announced = 0;
    const Subscription watch = h.state().selectedSessions.listen([&](const auto&) { ++announced; });

    // The id passed in is padded as well, so both sides of the comparison have to be trimmed for
    // this to match.
    ReportPeer::syncReplaySessionSelection(*h.controller, QStringLiteral("  S7"));
    const auto& list = h.state().selectedSessions.get();
    EXPECT_FALSE(list[0].isChecked);
    EXPECT_TRUE(list[1].isChecked);
    EXPECT_TRUE(list[2].isChecked);
    ASSERT_TRUE(h.state().currentReplaySession.get().has_value());
    EXPECT_EQ(h.state().currentReplaySession.get()->sessionName, QStringLiteral("second"));
    // Three marks changed, since S1 lost its own and both S7 entries gained one, but listeners
    // hear of it once.
    EXPECT_EQ(announced, 1);

    // Already the current one (by trimmed id): it stays as it is.
    h.state().currentReplaySession.set(first);
    ReportPeer::syncReplaySessionSelection(*h.controller, QStringLiteral("S7"));
    // Choosing the last match again would give "second". Keeping "first" shows that a current
    // session whose id already matches is not replaced, although the list is announced once more.
    EXPECT_EQ(h.state().currentReplaySession.get()->sessionName, QStringLiteral("first"));
    EXPECT_EQ(announced, 2);

    // A blank id changes nothing, not even the announcement.
    ReportPeer::syncReplaySessionSelection(*h.controller, QStringLiteral("   "));
    EXPECT_TRUE(h.state().selectedSessions.get()[1].isChecked);
    EXPECT_EQ(announced, 2);
}

// ---- switch cancellation ----

TEST(ReportMainCancellation, AnEpochIsCancelledWhenItMovedOnOrTheSwitchEnded)
{
    ReportHarness h;
    // An absent epoch stands for work that belongs to no switch, so it does not count as
    // cancelled, whether or not a switch is running.
    EXPECT_FALSE(ReportPeer::isSessionSwitchCancelled(*h.controller, std::nullopt)) << "no switch, no epoch";
    // enterSwitch returns the epoch of the switch it starts, the value that work belonging to the
    // switch would carry.
    const std::int64_t epoch = ReportPeer::enterSwitch(*h.controller, -1, 0);
    EXPECT_FALSE(ReportPeer::isSessionSwitchCancelled(*h.controller, epoch));
    EXPECT_FALSE(ReportPeer::isSessionSwitchCancelled(*h.controller, std::nullopt));
    EXPECT_TRUE(ReportPeer::isSessionSwitchCancelled(*h.controller, epoch - 1));
    EXPECT_NO_THROW(ReportPeer::throwIfSessionSwitchCancelled(*h.controller, epoch));

    // The epoch itself does not change here: the end of the switch is enough to make it count as
    // cancelled.
    h.state().sessionSwitching.set(false);
    EXPECT_TRUE(ReportPeer::isSessionSwitchCancelled(*h.controller, epoch));
    // Caught by hand instead of with EXPECT_THROW because the fields of the exception are checked
    // too. ADD_FAILURE does not throw, so a missing exception is reported and the test goes on.
    try {
        ReportPeer::throwIfSessionSwitchCancelled(*h.controller, epoch);
        ADD_FAILURE() << "expected the cancellation";
    } catch (const HttpFailure& failure) {
        // The cancellation travels as an HttpFailure of kind cancel, with a fixed name as its url
        // path instead of a requested address.
        EXPECT_EQ(failure.kind(), HttpFailureKind::cancel);
        EXPECT_EQ(failure.message(), QStringLiteral("user cancelled replay switch"));
        EXPECT_EQ(failure.url().path(), QStringLiteral("replay-session-switch"));
    }
    EXPECT_NO_THROW(ReportPeer::throwIfSessionSwitchCancelled(*h.controller, std::nullopt));
}

TEST(ReportMainCancellation, CancelWithoutASwitchChangesNothing)
{
    ReportHarness h;
    h.state().downloading.set(true);
    const auto downloadToken = ReportPeer::giveSessionDownloadToken(*h.controller);
    const auto metricToken = ReportPeer::giveMetricFileToken(*h.controller);
    const std::int64_t epoch = ReportPeer::switchEpoch(*h.controller);
    // No switch is running, so the download and the metrics load are not the cancel's to stop:
    // flag, tokens and epoch must all survive it.
    h.controller->cancelCurrentSessionSwitch();
    EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch);
    EXPECT_TRUE(h.state().downloading.get());
    EXPECT_FALSE(h.state().downloadError.get().has_value());
    EXPECT_FALSE(downloadToken->isCancelled());
    EXPECT_FALSE(metricToken->isCancelled());
    EXPECT_TRUE(h.review->calls().isEmpty());
}

TEST(ReportMainCancellation, CancelDuringADownloadResetsTheSwitchAndClearsOnlyAnActiveBuild)
{
    // -1 means that no cache build is active and 3 that one is; only the second gives the cancel
    // something to clear in the replay cache.
    for (const std::int64_t activeBuild : {std::int64_t{-1}, std::int64_t{3}}) {
        SCOPED_TRACE(activeBuild);
        ReportHarness h;
        const std::int64_t epoch = ReportPeer::enterSwitch(*h.controller, activeBuild, 0.3);
        h.state().downloading.set(true);
        const auto downloadToken = ReportPeer::giveSessionDownloadToken(*h.controller);
        const auto metricToken = ReportPeer::giveMetricFileToken(*h.controller);
        h.review->clearCalls();

        h.controller->cancelCurrentSessionSwitch();

        EXPECT_EQ(ReportPeer::switchEpoch(*h.controller), epoch + 1);
        // A cancel by the user leaves a message in downloadError, whereas
        // clearSelectedPatientAndData empties that field.
        EXPECT_EQ(h.state().downloadError.get(), std::optional(QStringLiteral("已取消下载")));
        EXPECT_FALSE(h.state().downloading.get());
        // One cancel reaches both tokens with the same reason, so neither load outlives the
        // switch.
        EXPECT_EQ(downloadToken->reason(), QStringLiteral("user cancelled replay switch"));
        EXPECT_EQ(metricToken->reason(), QStringLiteral("user cancelled replay switch"));
        EXPECT_EQ(h.review->calls(), activeBuild >= 0 ? QStringList{QStringLiteral("clearSession")} : QStringList{});
        EXPECT_EQ(ReportPeer::activeBuildEpoch(*h.controller), -1);
        EXPECT_FALSE(h.state().sessionSwitching.get());
        EXPECT_EQ(h.state().switchStage.get(), QString());
        EXPECT_EQ(h.state().switchProgress.get(), 0.0);
        EXPECT_FALSE(ReportPeer::cacheReadyAtSwitchStart(*h.controller));
        EXPECT_EQ(ReportPeer::switchProgressBase(*h.controller), 0.0);
        // The controller has let go of its tokens; the handles kept by the test are what allowed
        // the reasons to be read above.
        EXPECT_FALSE(ReportPeer::holdsTokens(*h.controller));
    }
}

TEST(ReportMainCancellation, DownloadProgressMapsIntoTheSwitchsShare)
{
    struct Case
    {
        const char* name;
        bool switching;
        double base;
        QString progressSession;
        double overall;
        double expected;
    };

    // The download fills the switch's progress from its base up to 0.5: expected = b + (0.5 - b) *
    // overall, with b capped at 0.45 and overall at 1. Base 0.3 at half gives 0.3 + 0.2 * 0.5 =
    // 0.4, and base 0.7 at the start gives 0.45. Progress of another session, or without a running
    // switch, leaves the value alone.
    const std::vector<Case> cases = {
        {"base 0.3, half done", true, 0.3, QStringLiteral("S1"), 0.5, 0.4},
        {"base 0.7 counts as 0.45", true, 0.7, QStringLiteral("S1"), 0.0, 0.45},
        {"base 0.7 at the end", true, 0.7, QStringLiteral("S1"), 1.0, 0.5},
        {"overall above 1 is whole", true, 0.0, QStringLiteral("S1"), 3.0, 0.5},
        {"another session's progress", true, 0.3, QStringLiteral("S9"), 0.5, 0.25},
        {"no switch running", false, 0.3, QStringLiteral("S1"), 0.5, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportHarness h;
        ReportPeer::enterSwitch(*h.controller, -1, c.base);
        // Overrides the flag that enterSwitch has set, so the case without a switch still has its
        // base and differs in this one respect.
        h.state().sessionSwitching.set(c.switching);
        // A starting value that the mapping gives in none of the cases, so 0.25 afterwards means
        // that nothing was written.
        h.state().switchProgress.set(0.25);
        SessionDownloadProgress progress;
        progress.sessionId = c.progressSession;
        // Despite its name the field holds a fraction: 0.5 is half of the download, and 3.0 is a
        // value beyond the end.
        progress.overallPercent = c.overall;
        h.state().downloadProgress.set(progress);
        ReportPeer::syncSwitchProgressFromDownload(*h.controller, QStringLiteral("S1"));
        // Compares with a small tolerance, as sums such as 0.3 + 0.2 * 0.5 need not come out
        // exactly as 0.4 in binary.
        EXPECT_DOUBLE_EQ(h.state().switchProgress.get(), c.expected);
    }
}

// ---- closing ----

TEST(ReportMainLifecycle, CloseCancelsWithItsReasonThenDropsOverlaysThenDisposesTheReview)
{
    ReportHarness h;
    QStringList journal;
    // The scripted cache adds its own "dispose" entry here, which puts its disposal into the same
    // sequence as the token signals.
    h.review->journal = &journal;
    QWidget window;
    window.resize(800, 600);
    window.show();
    h.controller->bindDownloadOverlayOnce(&window);
    SessionSwitchOverlay* overlay = h.controller->sessionSwitchOverlay();
    ASSERT_NE(overlay, nullptr);
    ReportPeer::enterSwitch(*h.controller, 2, 0.1);
    ReportPeer::showSessionSwitchOverlay(*h.controller, QStringLiteral("下载文件中…"), 0.2);
    ASSERT_TRUE(overlay->isShowing());
    // A QPointer becomes null when its widget is deleted, so the checks after the close can look
    // at it even if the layer is gone.
    const QPointer<QWidget> layer = overlay->entry();

    const auto downloadToken = ReportPeer::giveSessionDownloadToken(*h.controller);
    const auto metricToken = ReportPeer::giveMetricFileToken(*h.controller);
    // A connection to a lambda without a context object runs directly inside the emitting call, so
    // the journal shows the true order of the steps in onClose.
    QObject::connect(downloadToken.get(), &HttpCancelToken::cancelled, [&] {
        journal << QStringLiteral("download:") + downloadToken->reason();
    });
    QObject::connect(metricToken.get(), &HttpCancelToken::cancelled, [&] {
        journal << QStringLiteral("metrics:") + metricToken->reason();
        // Asks for the overlay at the moment of cancelling: finding it attached shows that the
        // tokens are cancelled before the overlays are dropped.
        journal << (h.controller->sessionSwitchOverlay() ? QStringLiteral("overlay attached")
                                                         : QStringLiteral("overlay gone"));
    });

    h.controller->onClose();
    h.closed = true;

    // The download is cancelled first, then the metrics, and the cache is disposed last.
    EXPECT_EQ(journal,
              (QStringList{QStringLiteral("download:controller disposed"),
                           QStringLiteral("metrics:controller disposed"),
                           QStringLiteral("overlay attached"),
                           QStringLiteral("dispose")}));
    EXPECT_EQ(h.controller->sessionSwitchOverlay(), nullptr);
    // Right after the close the layer may be either deleted or merely hidden; the wait that
    // follows gives a deferred deletion time to happen.
    EXPECT_TRUE(layer.isNull() || !layer->isVisible());
    test::waitUntil([&] { return layer.isNull(); });
    EXPECT_TRUE(layer.isNull());
}

TEST(ReportMainLifecycle, TheOverlayFrameWaitEndsEvenWhenNothingIsDrawn)
{
    ReportHarness h;
    // Far shorter than the two seconds allowed to the await below, so the wait has to end by its
    // own limit and not by the test's timeout.
    h.controller->setOverlayFrameWaitLimit(std::chrono::milliseconds(10));
    QWidget hidden; // never shown: it draws no frame
    h.controller->bindDownloadOverlayOnce(&hidden);
    // The overlay is shown inside a window that is not visible, so a wait for a painted frame
    // alone would have nothing to end it.
    ReportPeer::showSessionSwitchOverlay(*h.controller, QStringLiteral("检查本地数据…"), 0.02);
    EXPECT_NO_THROW(test::await(ReportPeer::waitForSessionSwitchOverlayFrame(*h.controller), std::chrono::seconds(2)));
}

// ---- the replay diagnostic log ----

TEST(ReportMainReplayLog, LinesReadBackFromTheLogFileKeepTheirOrderAndSkipAbsentExtras)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    StoragePaths::setDataRootForTesting(root.path());
    LoggerFile::flush();
    const QDateTime at(QDate(2025, 3, 5), QTime(21, 40, 0, 123), Qt::LocalTime);
    // The clock is built from microseconds, hence the factor of 1000 on Qt's milliseconds. The
    // time is local, as are the log's timestamps and file name.
    FakeClock fake(DateTime::fromMicrosSinceEpoch(at.toMSecsSinceEpoch() * 1000));
    const test::ScopedClock scope(fake);
    ReportHarness h;

    // The three numbers are the build epoch, the cost in milliseconds and the switch epoch: -1, 12
    // and 3 come out as buildEpoch=-1, costMs=12 and epoch=3. The blank session id is written as
    // "-", and the extra without a value is left out altogether.
    ReportPeer::logReplayPerf(*h.controller,
                              -1,
                              12,
                              3,
                              {{QStringLiteral("readyToContinue"), QVariant(true)},
                               {QStringLiteral("skipped"), std::nullopt},
                               {QStringLiteral("hasReadyCache"), QVariant(false)},
                               {QStringLiteral("error"), QVariant(QStringLiteral("timed out"))}},
                              QStringLiteral("   "),
                              QStringLiteral("precheck-local-files"));
    // Moves the second line from .123 to .128, so the two stamps show that the time is read anew
    // for each line.
    fake.advance(std::chrono::milliseconds(5));
    // The session id is trimmed before it is written. The extra named buildEpoch repeats a fixed
    // field and is written as well, so the name appears twice in the line.
    ReportPeer::logReplayPerf(*h.controller,
                              7,
                              0,
                              4,
                              {{QStringLiteral("switchStage"), QVariant(QStringLiteral("读取缓存…"))},
                               {QStringLiteral("buildEpoch"), QVariant(qint64(7))}},
                              QStringLiteral(" S20250305-0101 "),
                              QStringLiteral("set-session-dispatch"));
    // The lines have to be on disk before the file is opened.
    LoggerFile::flush();

    // The file is named after the date and the hour, so 21:40 on 5 March 2025 falls into
    // 20250305-21.
    QFile file(QDir(root.path()).filePath(QStringLiteral("logs/replay/replay_20250305-21.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    // Compared as one string, which also fixes the order of the extras. Each extra is followed by
    // a space, hence the blank before both line ends.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("2025-03-05 21:40:00:123 [ReplayPerf][2025-03-05T21:40:00.123] sid=- epoch=3 "
                             "buildEpoch=-1 stage=precheck-local-files costMs=12 readyToContinue=true "
                             "hasReadyCache=false error=timed out \n"
                             "2025-03-05 21:40:00:128 [ReplayPerf][2025-03-05T21:40:00.128] sid=S20250305-0101 "
                             "epoch=4 buildEpoch=7 stage=set-session-dispatch costMs=0 switchStage=读取缓存… "
                             "buildEpoch=7 \n"));
    EXPECT_EQ(ReportPeer::tagNow(), QStringLiteral("2025-03-05T21:40:00.128"));
    // The data root is a setting outside this test, so it is reset for the tests that run
    // afterwards.
    StoragePaths::setDataRootForTesting(std::nullopt);
}

} // namespace
} // namespace qv
