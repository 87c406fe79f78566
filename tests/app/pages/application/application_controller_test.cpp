/*
 * Feeds progress reports and upload commands to an ApplicationController and checks the lists,
 * flags and toasts that follow. ControllerHarness joins the controller to a real
 * Upload72CommandService whose publish step records frames instead of sending them, and ackAll
 * plays the device's answer over AppEventBus. Reports arrive either through progressStream, which
 * also exercises the subscription, or by a direct handleProgress call. Command tests go in a fixed
 * order: start the task, wait for its frame, post the answer, then await the task. Time for the
 * stall check comes from a fake clock that the test moves by hand.
 */
#include "application_frame_stand_ins.h"
#include "byte_helpers.h"
#include "common/widgets/toast_service.h"
#include "core/commands/upload72_command_service.h"
#include "core/event_bus/app_event_bus.h"
#include "core/protocol/packet_tool.h"
#include "pages/application/application_controller.h"
#include "pages/application/application_frame_hooks.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"
#include "toolkit/service_registry.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qv {
namespace {

using namespace std::chrono_literals;

// Defaults describe an ordinary running session, so a case names a status just where it matters.
// The cases below use 4 for cancelled, 5 for paused and 6 for failed.
SessionMeta controllerSession(const QString& name, int progress, int status = 0, std::int64_t size = 100)
{
    SessionMeta s;
    s.name = name;
    s.progress = progress;
    s.uploadStatus = status;
    s.fileSize = size;
    return s;
}

// An empty session vector still builds a group. That differs from a report with no groups: the
// controller ignores the first and removes the device on the second.
DirGroup controllerFolder(const QString& dir, std::vector<SessionMeta> sessions)
{
    DirGroup g;
    g.parentDir = dir;
    g.patient = QStringLiteral("张三");
    g.children = std::move(sessions);
    return g;
}

DirectoryResult report(const QString& sn, std::vector<DirGroup> groups)
{
    DirectoryResult r;
    r.sn = sn;
    r.groups = std::move(groups);
    return r;
}

QStringList controllerSns(const std::vector<DirectoryResult>& list)
{
    QStringList out;
    for (const auto& r : list) {
        out << r.sn;
    }
    return out;
}

// A controller over an upload-control service whose frames are recorded and whose devices answer
// when the test says so.
class ControllerHarness
{
public:
    ControllerHarness()
        : clock(DateTime::fromMicrosSinceEpoch(1'700'000'000'000'000))
        , scoped(clock)
    {
        // The lambda captures this, so the harness must stay at one address while the service
        // lives.
        service = std::make_unique<Upload72CommandService>(Upload72CommandService::Collaborators{
            .publish = [this](const QString&, const QByteArray& bytes, int) -> QCoro::Task<> {
                const auto frame = PacketTool::decodeFrame(
                    std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())), 0);
                // Drops the serial number field, so index 0 of a recorded frame is the opcode. The
                // rest is copied because the span only views the caller's bytes.
                const auto body = frame.packet.payload.subspan(PacketTool::snFieldLength);
                frames.emplace_back(body.begin(), body.end());
                co_return;
            },
            .recordAudit = {},
        });
        // The tests poll up to 2000 ms for a frame, so the gap between batches has to stay far
        // below that.
        service->setBatchGap(1ms);
        service->setAckTimeout(2s);
        controller = std::make_unique<ApplicationController>(*service);
        // Called by hand because make_unique runs no life-cycle hooks. The tests count on the
        // stall timer running and the progress stream being heard from here on.
        controller->onInit();
        toastHost.resize(800, 600);
        ToastService::setHost(&toastHost);
    }

    ~ControllerHarness()
    {
        // Runs before the members are destroyed, so ToastService holds no pointer to toastHost
        // once that widget is gone.
        ToastService::setHost(nullptr);
    }

    // Every session of the device's last frame answered as done.
    static void ackAll(std::string_view sn, int sessions)
    {
        // A leading 1 is followed by one 1 per session: for two sessions the body is 1, 1, 1,
        // placed after the serial number field. The count must match the sessions in the command
        // being answered.
        test::Bytes body = {1};
        body.insert(body.end(), static_cast<std::size_t>(sessions), 1);
        const test::Bytes payload = test::concat({test::snField(sn), body});
        PacketModel packet;
        // 0x48 is 72, so the type is the base type below with the top bit of 16 set.
        packet.type = 0x8048;
        packet.baseType = 72;
        packet.ver = 1;
        packet.payload = payload; // a view: the bytes must outlive the delivery
        AppEventBus::upload72Stream.add(packet);
    }

    [[nodiscard]] QStringList toasts() const
    {
        QStringList texts;
        // Finds labels at any depth under the host and returns a text for as long as its label
        // exists. Earlier toasts may still be there, which is why the tests look for a text with
        // contains and do not compare the whole list.
        for (auto* label : toastHost.findChildren<QLabel*>(QStringLiteral("toastText"))) {
            texts << label->text();
        }
        return texts;
    }

    // Declaration order matters, as members are destroyed in reverse: the controller goes before
    // the service it refers to, the service before the frames its lambda writes to, and the scoped
    // clock before the clock it was built from.
    FakeClock clock;
    test::ScopedClock scoped;
    QWidget toastHost;
    std::vector<std::vector<std::uint8_t>> frames;
    std::unique_ptr<Upload72CommandService> service;
    std::unique_ptr<ApplicationController> controller;
};

TEST(ApplicationControllerProgress, MovesDevicesBetweenListsAsReportsArrive)
{
    // One report and the serial numbers each list must hold right after it, in list order.
    struct Step
    {
        DirectoryResult report;
        QStringList uploading;
        QStringList finished;
        QStringList exceptions;
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    // Order within a list counts. A device new to the uploading list goes to its end and one new
    // to the finished list to its front: when C finishes after A the finished list is C, A, and
    // when A falls back to 60 percent the uploading list is B, A. A device can be in two lists at
    // once: with one session at 100 and one failed, A is both finished and an exception. Cancelled
    // sessions alone leave an earlier finished entry in place, but cancelled together with failed
    // ones remove it.
    const std::vector<Case> cases = {
        {"unfinished, finished, unfinished again",
         {{report("A", {controllerFolder("P", {controllerSession("s1", 10), controllerSession("s2", 20)})}),
           {"A"},
           {},
           {}},
          {report("B", {controllerFolder("P", {controllerSession("t1", 10)})}), {"A", "B"}, {}, {}},
          {report("A", {controllerFolder("P", {controllerSession("s1", 100), controllerSession("s2", 100)})}),
           {"B"},
           {"A"},
           {}},
          {report("C", {controllerFolder("P", {controllerSession("u1", 100)})}), {"B"}, {"C", "A"}, {}},
          {report("A", {controllerFolder("P", {controllerSession("s1", 100), controllerSession("s2", 60)})}),
           {"B", "A"},
           {"C"},
           {}}}},
        {"a failed session goes to exceptions and the rest counts as finished",
         {{report("A", {controllerFolder("P", {controllerSession("s1", 100), controllerSession("s2", 30, 6)})}),
           {},
           {"A"},
           {"A"}}}},
        {"all cancelled leaves current uploads but keeps uploaded",
         {{report("A", {controllerFolder("P", {controllerSession("s1", 100)})}), {}, {"A"}, {}},
          {report("A", {controllerFolder("P", {controllerSession("s1", 100, 4)})}), {}, {"A"}, {"A"}}}},
        {"cancelled and failed only removes it from uploaded too",
         {{report("A", {controllerFolder("P", {controllerSession("s1", 100)})}), {}, {"A"}, {}},
          {report("A", {controllerFolder("P", {controllerSession("s1", 100, 4), controllerSession("s2", 10, 6)})}),
           {},
           {},
           {"A"}}}},
        {"groups without sessions are ignored, no groups removes the device",
         {{report("A", {controllerFolder("P", {controllerSession("s1", 10)})}), {"A"}, {}, {}},
          {report("A", {controllerFolder("P", {})}), {"A"}, {}, {}},
          {report("A", {}), {}, {}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with empty lists, while its steps share one controller, since a step's
        // result depends on the reports before it.
        ControllerHarness h;
        int step = 0;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(step++);
            // The state is read on the next lines without turning the event loop, so the stream
            // has to deliver the report within this call.
            AppEventBus::progressStream.add(s.report);
            const ApplicationState& state = h.controller->state();
            EXPECT_EQ(controllerSns(state.uploadingResults.get()), s.uploading);
            EXPECT_EQ(controllerSns(state.finishedResults.get()), s.finished);
            EXPECT_EQ(controllerSns(state.exceptionResults.get()), s.exceptions);
        }
    }
}

TEST(ApplicationControllerProgress, MergeKeepsFlagsAndExceptionsFollowLaterReports)
{
    ControllerHarness h;
    ApplicationState& state = h.controller->state();
    h.controller->handleProgress(
        report("A", {controllerFolder("P", {controllerSession("s1", 10), controllerSession("s2", 20)})}));
    // Sets the flags straight in the state, as a user's clicks would leave them, so the next
    // report has something to lose.
    state.uploadingResults.update([](auto& list) {
        list[0].isExpanded = true;
        list[0].groups[0].isChecked = true;
        list[0].groups[0].children[1].isChecked = true;
    });
    // The tick on s2 has to follow the session's name and not its position: s2 was at index 1 and
    // is at index 0 once s1 is gone.
    h.controller->handleProgress(
        report("A", {controllerFolder("P", {controllerSession("s2", 30), controllerSession("s3", 0, 6)})}));
    const DirectoryResult& merged = state.uploadingResults.get().at(0);
    EXPECT_TRUE(merged.isExpanded);
    EXPECT_TRUE(merged.groups[0].isChecked);
    ASSERT_EQ(merged.groups[0].children.size(), 1U); // s1 dropped, failed s3 filtered out
    EXPECT_TRUE(merged.groups[0].children[0].isChecked);
    EXPECT_EQ(merged.groups[0].children[0].progress, 30);

    // The exceptions entry is expanded at both levels, although the test expanded just the device
    // in the uploading list.
    const auto& failed = state.exceptionResults.get().at(0);
    EXPECT_TRUE(failed.isExpanded);
    EXPECT_TRUE(failed.groups[0].isExpanded);
    ASSERT_EQ(failed.groups[0].children.size(), 1U);
    EXPECT_EQ(failed.groups[0].children[0].name, QStringLiteral("s3"));
    // The session listed again with another status leaves the exceptions; the entry goes with it.
    h.controller->handleProgress(report("A", {controllerFolder("P", {controllerSession("s3", 40)})}));
    EXPECT_TRUE(state.exceptionResults.get().empty());
}

TEST(ApplicationControllerProgress, StallWarningAfterThirtySecondsWithoutReport)
{
    ControllerHarness h;
    const ApplicationState& state = h.controller->state();
    EXPECT_TRUE(h.controller->isStallTimerActive());
    h.controller->handleProgress(
        report("A", {controllerFolder("P", {controllerSession("s1", 40, 5), controllerSession("s2", 100)})}));
    // The fake clock moves only when told to, so the check is called directly instead of waiting
    // for the timer. At 29 s the limit is not yet reached.
    h.clock.advance(29s);
    h.controller->refreshUploadProgressStalledState();
    EXPECT_FALSE(state.uploadStalled.get());
    // A report of groups without sessions is no progress.
    h.controller->handleProgress(report("A", {controllerFolder("P", {})}));
    // The wait still counts from the first report: 29 s plus 1 s makes 30 s, and the limit itself
    // already counts as stalled. Had the empty group restarted the wait, just 1 s would have
    // passed here.
    h.clock.advance(1s);
    h.controller->refreshUploadProgressStalledState();
    EXPECT_TRUE(state.uploadStalled.get()); // a paused session below 100 still counts as unfinished
    EXPECT_EQ(state.uploadStalledMessage.get(), ApplicationController::kStalledMessage);
    // A report with a session clears the warning and its text at once, with no further refresh.
    h.controller->handleProgress(report("A", {controllerFolder("P", {controllerSession("s1", 50)})}));
    EXPECT_FALSE(state.uploadStalled.get());
    EXPECT_EQ(state.uploadStalledMessage.get(), QString());
}

TEST(ApplicationControllerProgress, NothingMergesAfterClose)
{
    ControllerHarness h;
    h.controller->onClose();
    // Sent over the stream and not to handleProgress, because the subscription is what onClose has
    // to end.
    AppEventBus::progressStream.add(report("A", {controllerFolder("P", {controllerSession("s1", 10)})}));
    EXPECT_TRUE(h.controller->state().uploadingResults.get().empty());
    EXPECT_FALSE(h.controller->isStallTimerActive());
}

TEST(ApplicationControllerControl, SelectionAndTargetCommands)
{
    ControllerHarness h;
    ApplicationState& state = h.controller->state();
    h.controller->handleProgress(
        report("A",
               {controllerFolder("P1", {controllerSession("a", 10), controllerSession("b", 10)}),
                controllerFolder("P2", {controllerSession("c", 10)})}));
    h.controller->handleProgress(report("B", {controllerFolder("Q", {controllerSession("d", 10)})}));
    state.uploadingResults.update([](auto& list) {
        list[0].isChecked = true; // the device's own flag contributes nothing
        list[0].groups[0].children[1].isChecked = true;
        list[0].groups[1].children[0].isChecked = true;
    });
    // Ticked sessions alone decide the result. Device B has none and yields no command, while A
    // yields one command with a group per folder: b under P1 and c under P2.
    const auto selected = h.controller->selectedUpload72Commands();
    ASSERT_EQ(selected.size(), 1U);
    EXPECT_EQ(selected[0].deviceSn, QStringLiteral("A"));
    ASSERT_EQ(selected[0].groups.size(), 2U);
    EXPECT_EQ(selected[0].groups[0], (Upload72CommandGroup{"P1", {"b"}}));
    EXPECT_EQ(selected[0].groups[1], (Upload72CommandGroup{"P2", {"c"}}));

    // A reference into the state's list, and the pointers below reach into it too, so the list
    // must not be updated while they are in use.
    const DirectoryResult& a = state.uploadingResults.get()[0];
    // Null for both group and session addresses the whole device; a group and a session narrow it
    // to that one session.
    const auto whole = ApplicationController::upload72CommandsForTarget(a, nullptr, nullptr);
    ASSERT_EQ(whole.size(), 1U);
    EXPECT_EQ(whole[0].groups.size(), 2U);
    const auto one = ApplicationController::upload72CommandsForTarget(a, &a.groups[0], &a.groups[0].children[0]);
    EXPECT_EQ(one[0].groups, (std::vector<Upload72CommandGroup>{{"P1", {"a"}}}));
    // A session without a name gives an empty result and does not widen the command to the whole
    // folder.
    SessionMeta unnamed;
    EXPECT_TRUE(ApplicationController::upload72CommandsForTarget(a, &a.groups[0], &unnamed).empty());
}

TEST(ApplicationControllerControl, PauseSelectionClearsItRowActionKeepsIt)
{
    ControllerHarness h;
    ApplicationState& state = h.controller->state();
    h.controller->handleProgress(
        report("A", {controllerFolder("P1", {controllerSession("a", 10), controllerSession("b", 10)})}));
    state.uploadingResults.update([](auto& list) {
        list[0].isChecked = true;
        list[0].groups[0].isChecked = true;
        for (auto& s : list[0].groups[0].children) {
            s.isChecked = true;
        }
    });

    // A row action while nothing waits: the selection stays.
    auto row = h.controller->pauseUploadTarget(state.uploadingResults.get()[0]);
    // A QCoro task starts running when it is called, so the busy flag is already set here while
    // the task waits for its answer.
    EXPECT_TRUE(state.uploadControlBusy.get());
    EXPECT_EQ(state.uploadControlStatusText.get(), QStringLiteral("等待暂停上传回执..."));
    // A second command while one waits is refused.
    test::await(h.controller->continueSelectedUploadTasks());
    EXPECT_TRUE(h.toasts().contains(Upload72CommandService::kBusyText));
    // Turns the event loop until the frame is out. The answer may be posted only then, when a
    // command is there to receive it.
    QTRY_COMPARE_WITH_TIMEOUT(h.frames.size(), std::size_t(1), 2000);
    ControllerHarness::ackAll("A", 2);
    test::await(std::move(row));
    EXPECT_FALSE(state.uploadControlBusy.get());
    EXPECT_EQ(state.uploadControlStatusText.get(), QString());
    EXPECT_TRUE(state.uploadingResults.get()[0].isChecked);

    auto selection = h.controller->pauseSelectedUploadTasks();
    // Two frames and not three: the refused continue command sent none, so index 1 belongs to this
    // pause.
    QTRY_COMPARE_WITH_TIMEOUT(h.frames.size(), std::size_t(2), 2000);
    EXPECT_EQ(h.frames[1][0], 3); // opcode pause
    ControllerHarness::ackAll("A", 2);
    test::await(std::move(selection));
    // Read again after the await, since clearing the selection updates the list.
    const DirectoryResult& after = state.uploadingResults.get()[0];
    EXPECT_FALSE(after.isChecked);
    EXPECT_FALSE(after.groups[0].isChecked);
    EXPECT_FALSE(after.groups[0].children[0].isChecked);
    EXPECT_TRUE(h.toasts().contains(QStringLiteral("暂停上传指令已提交给设备执行")))
        << h.toasts().join("|").toStdString();
}

TEST(ApplicationControllerControl, NothingSelectedAndDeclinedCancelSendNothing)
{
    ControllerHarness h;
    ApplicationState& state = h.controller->state();
    h.controller->handleProgress(report("A", {controllerFolder("P1", {controllerSession("a", 10)})}));
    state.uploadingResults.update([](auto& list) { list[0].isChecked = true; }); // sessions not selected
    test::await(h.controller->pauseSelectedUploadTasks());
    EXPECT_TRUE(h.toasts().contains(ApplicationController::kNothingSelectedText));

    int asked = 0;
    // Stands in for the dialog, counts the questions and declines each one.
    h.controller->setCancelConfirmation([&asked](QWidget*) -> QCoro::Task<bool> {
        ++asked;
        co_return false;
    });
    // No session is ticked here, yet this call asks as well: the expected count of two takes one
    // question from each of the two cancel calls.
    test::await(h.controller->cancelSelectedUploadTasks(nullptr));
    test::await(h.controller->cancelUploadTarget(state.uploadingResults.get()[0], nullptr));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(h.frames.empty());
    EXPECT_FALSE(state.uploadControlBusy.get());
}

TEST(ApplicationControllerPages, ChangePageTellsThePageControllers)
{
    registry().reset();
    test::ApplicationFrameStandIns standIns;
    applicationFrameHooks().registerPageControllers();
    // The report and settings pages register their controllers when they are built.
    for (const QString& name : {QStringLiteral("ReportMainController"), QStringLiteral("UserSettingController")}) {
        registry().put(std::make_shared<test::StandInPageController>(name), name);
    }
    ControllerHarness h;
    ApplicationController& c = *h.controller;
    const auto callsOf = &test::StandInPageController::callsOf;
    // Page 0 is selected from the start, but building the controller alone must not load the home
    // data.
    EXPECT_EQ(c.state().selectedIndex.get(), 0);
    EXPECT_TRUE(callsOf("MainController").isEmpty());

    c.changePage(0);
    c.changePage(3);
    c.changePage(3);
    c.changePage(5);
    c.changePage(5);
    c.changePage(4);
    c.changePage(6);
    c.changePage(1);
    c.changePage(2);
    // The recorded calls are compared as whole lists, so one call too many fails as well. Although
    // 3 and 5 are each picked twice in a row, ReportMainController hears once that it is visible
    // and once that it is hidden.
    EXPECT_EQ(c.state().selectedIndex.get(), 2);
    EXPECT_EQ(callsOf("MainController"), QStringList{"asyncLoadAllData"});
    EXPECT_EQ(callsOf("ReportMainController"),
              (QStringList{"onApplicationVisibilityChanged(true)", "onApplicationVisibilityChanged(false)"}));
    EXPECT_EQ(callsOf("UserSettingController"), (QStringList{"onResume", "onResume"}));
    EXPECT_EQ(callsOf("SettingMainController"), QStringList{"onResume"});
    EXPECT_EQ(callsOf("UploadMainController"), QStringList{"onResume"});
    registry().reset();
}

TEST(ApplicationControllerPages, ReadyReportsAndChecksForUpdatesOnce)
{
    // Declared before the harness so that the hooks are in place for as long as the controller
    // lives.
    test::ApplicationFrameStandIns standIns;
    ControllerHarness h;
    h.controller->onReady();
    EXPECT_EQ(standIns.checkCount, 1);
    EXPECT_EQ(standIns.readyRoutes, QStringList{"/application"});
}

} // namespace
} // namespace qv
