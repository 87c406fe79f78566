#include "common/services/windows_update_ready_reporter.h"
#include "scoped_clock.h"
#include "toolkit/clock.h"
#include "toolkit/exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qv {
namespace {

// Collects the after-frame callbacks so a test decides when a frame is drawn.
class ReadyReporterTest : public ::testing::Test
{
protected:
    ReadyReporterTest()
    {
        WindowsUpdateReadyReporter::setPostFrameScheduler(
            [this](std::function<void()> callback) { m_callbacks.push_back(std::move(callback)); });
    }

    ~ReadyReporterTest() override
    {
        WindowsUpdateReadyReporter::setPostFrameScheduler({});
        WindowsUpdateReadyReporter::initialize({});
    }

    void drawFrame()
    {
        auto callbacks = std::exchange(m_callbacks, {});
        for (auto& callback : callbacks) {
            callback();
        }
    }

    QString readyPath() const
    {
        return QDir(m_dir.path()).filePath(QStringLiteral("updates/sessions/s1.ready.json"));
    }

    QTemporaryDir m_dir;
    std::vector<std::function<void()>> m_callbacks;
};

TEST_F(ReadyReporterTest, ReadsTheTwoOptions)
{
    struct Case
    {
        const char* name;
        QStringList arguments;
        QString sessionId;
        bool active;
    };

    const std::vector<Case> cases = {
        {"value after the name, then name=value",
         {"--update-session-id", " abc ", "--update-ready-path=/tmp/r.json"},
         "abc",
         true},
        {"first match wins", {"--update-session-id=a", "--update-session-id=b", "--update-ready-path=/r"}, "a", true},
        {"name last without a value", {"--update-ready-path=/r", "--update-session-id"}, "", false},
        {"empty value", {"--update-session-id=", "--update-ready-path=/r"}, "", false},
        {"started by the user", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowsUpdateReadyReporter::initialize(c.arguments);
        EXPECT_EQ(WindowsUpdateReadyReporter::sessionId(), c.sessionId);
        EXPECT_EQ(WindowsUpdateReadyReporter::isActive(), c.active);
    }
}

TEST_F(ReadyReporterTest, InactiveReporterNeverWrites)
{
    WindowsUpdateReadyReporter::initialize({QStringLiteral("--update-ready-path=") + readyPath()});
    WindowsUpdateReadyReporter::markReadyAfterFirstFrame(QStringLiteral("/sign_in"));
    EXPECT_TRUE(m_callbacks.empty());
    WindowsUpdateReadyReporter::markReady(QStringLiteral("/sign_in"));
    EXPECT_FALSE(QFile::exists(readyPath()));
}

TEST_F(ReadyReporterTest, OnlyTheFirstPageToDrawWrites)
{
    const FakeClock fake(DateTime::fromMicrosSinceEpoch(1767323045678901, true));
    const test::ScopedClock clock(fake);
    WindowsUpdateReadyReporter::initialize(
        {QStringLiteral("--update-session-id=s1"), QStringLiteral("--update-ready-path=") + readyPath()});
    WindowsUpdateReadyReporter::markReadyAfterFirstFrame(QStringLiteral("/sign_in"));
    WindowsUpdateReadyReporter::markReadyAfterFirstFrame(QStringLiteral("/application"));
    EXPECT_FALSE(QFile::exists(readyPath())) << "nothing before a frame is drawn";
    drawFrame();
    WindowsUpdateReadyReporter::markReadyAfterFirstFrame(QStringLiteral("/application"));
    EXPECT_TRUE(m_callbacks.empty());

    QFile file(readyPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string expected = "{\"sessionId\":\"s1\",\"pid\":" + std::to_string(QCoreApplication::applicationPid())
                                 + ",\"route\":\"/sign_in\",\"readyAt\":\"2026-01-02T03:04:05.678901Z\"}";
    EXPECT_EQ(file.readAll().toStdString(), expected);
}

TEST_F(ReadyReporterTest, AFailedWriteLeavesTheReportToTheNextPage)
{
    QFile blocker(QDir(m_dir.path()).filePath(QStringLiteral("updates")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    WindowsUpdateReadyReporter::initialize(
        {QStringLiteral("--update-session-id=s1"), QStringLiteral("--update-ready-path=") + readyPath()});
    EXPECT_THROW(WindowsUpdateReadyReporter::markReady(QStringLiteral("/sign_in")), Exception);
    EXPECT_FALSE(WindowsUpdateReadyReporter::isReported());
    ASSERT_TRUE(blocker.remove());
    WindowsUpdateReadyReporter::markReady(QStringLiteral("/application"));
    EXPECT_TRUE(WindowsUpdateReadyReporter::isReported());
    QFile file(readyPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"route\":\"/application\""));
}

} // namespace
} // namespace qv
