/*
 * Checks the clean-up of old entries in the downloads folder against real files in a temporary
 * data root. Helpers create files, folders and links and set their modification times relative to
 * a fake clock, then a test runs the clean-up and compares the returned count with what is left on
 * disk. An entry is judged as a whole at the top level. Items must be aged after their content is
 * created, since creating something inside a folder renews the folder's own time.
 */
#include "common/utils/download_cache_cleaner.h"
#include "common/utils/storage_paths.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace qv {
namespace {

constexpr std::int64_t daySeconds = 86'400;

class DownloadCacheCleanerTest : public ::testing::Test
{
protected:
    // The members are ready before this body runs, so the temporary folder already exists when its
    // path becomes the data root.
    DownloadCacheCleanerTest()
    {
        StoragePaths::setDataRootForTesting(m_dir.path());
    }

    ~DownloadCacheCleanerTest() override
    {
        // Runs before the members are destroyed, so the data root no longer points to the
        // temporary folder when that is removed.
        StoragePaths::setDataRootForTesting(std::nullopt);
    }

    // Gives the path without creating the folder, which the first test relies on.
    [[nodiscard]] QString downloads() const
    {
        return m_dir.filePath(QStringLiteral("downloads"));
    }

    // Sets the modification time to now minus the given seconds (the link's own, for a link).
    void age(const QString& path, std::int64_t seconds)
    {
        // Counts from the fake clock, the one the clean-up is meant to see. An item that is never
        // aged keeps the host's real time instead.
        const std::int64_t when = m_clock.now().microsSinceEpoch() / 1'000'000 - seconds;
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        // A failed ASSERT leaves just this helper, not the calling test, and it requires a void
        // function. That is why file(), which returns a path, uses EXPECT.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << path.toStdString();
    }

    void ageDays(const QString& path, std::int64_t days)
    {
        age(path, days * daySeconds);
    }

    // Creates a file (and its folders) under the downloads folder; returns its path.
    QString file(const QString& relative, std::int64_t days)
    {
        const QString path = QDir(downloads()).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("data");
        // Closed before ageing, because a later flush of the data would set the time anew.
        f.close();
        ageDays(path, days);
        return path;
    }

    QString folder(const QString& relative)
    {
        const QString path = QDir(downloads()).filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    [[nodiscard]] QStringList remaining() const
    {
        // Hidden and system entries are listed too; otherwise a hidden file or a dangling link
        // left behind would go unnoticed.
        return QDir(downloads())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
    // Whole seconds, so a file time can sit exactly on the cut-off.
    FakeClock m_clock{DateTime::fromMicrosSinceEpoch(1'717'214'400'000'000)};
    // Declared after the clock, so it is gone before the clock it refers to.
    test::ScopedClock m_clockScope{m_clock};
};

TEST_F(DownloadCacheCleanerTest, NothingToDoWithoutADownloadsFolder)
{
    // With no folder the result is zero, and the clean-up must not create one.
    EXPECT_EQ(test::await(DownloadCacheCleaner::cleanupExpiredDownloads()), 0);
    EXPECT_FALSE(QFileInfo::exists(downloads()));

    StoragePaths::setDataRootForTesting(QString());
    EXPECT_EQ(test::await(DownloadCacheCleaner::cleanupExpiredDownloads()), 0);
}

TEST_F(DownloadCacheCleanerTest, DeletesTopLevelEntriesByTheirNewestTime)
{
    struct Case
    {
        const char* name;
        std::function<void()> build;
        // Counts top-level entries: a folder with two old files is one deletion.
        int deleted;
        QStringList remaining;
    };

    const std::vector<Case> cases = {
        {"old files in a recently touched folder",
         [this] {
             file(QStringLiteral("s1/a.bin"), 100);
             file(QStringLiteral("s1/b.bin"), 100);
             // The folder's recent time must not save it, as the files inside decide.
             ageDays(folder(QStringLiteral("s1")), 1);
         },
         1,
         {}},
        {"one recent file keeps the whole folder",
         [this] {
             file(QStringLiteral("s1/old.bin"), 100);
             file(QStringLiteral("s1/new.bin"), 10);
             ageDays(folder(QStringLiteral("s1")), 100);
         },
         0,
         {QStringLiteral("s1")}},
        {"a recent file deep down keeps the folder",
         [this] {
             file(QStringLiteral("s1/x/y/new.bin"), 10);
             ageDays(folder(QStringLiteral("s1/x/y")), 100);
             // The intermediate folders are old, so the new file at the bottom is what keeps the
             // whole tree.
             ageDays(folder(QStringLiteral("s1/x")), 100);
             ageDays(folder(QStringLiteral("s1")), 100);
         },
         0,
         {QStringLiteral("s1")}},
        {"empty folders 91 and 89 days old",
         [this] {
             ageDays(folder(QStringLiteral("e91")), 91);
             ageDays(folder(QStringLiteral("e89")), 89);
         },
         1,
         {QStringLiteral("e89")}},
        {"a folder of empty old folders counts its own time only when nothing inside has one",
         [this] {
             // The inner empty folder supplies the time, 95 days, so the outer folder's single day
             // is ignored and the tree goes.
             ageDays(folder(QStringLiteral("s1/empty")), 95);
             ageDays(folder(QStringLiteral("s1")), 1);
         },
         1,
         {}},
        {"exactly the cut-off stays, a second earlier goes",
         [this] {
             // The limit is 90 * 86,400 = 7,776,000 seconds. That exact age stays, and 7,776,001
             // seconds goes.
             age(file(QStringLiteral("at_cutoff.bin"), 0), 90 * daySeconds);
             age(file(QStringLiteral("before_cutoff.bin"), 0), 90 * daySeconds + 1);
         },
         1,
         {QStringLiteral("at_cutoff.bin")}},
        {"top-level files",
         [this] {
             file(QStringLiteral("old.qvc"), 100);
             file(QStringLiteral(".hidden_old"), 100);
             file(QStringLiteral("recent.qvc"), 3);
         },
         2,
         {QStringLiteral("recent.qvc")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one data root, so each starts from an emptied downloads folder.
        QDir(downloads()).removeRecursively();
        folder(QString());
        c.build();

        EXPECT_EQ(test::await(DownloadCacheCleaner::cleanupExpiredDownloads()), c.deleted);
        EXPECT_EQ(remaining(), c.remaining);
    }
}

TEST_F(DownloadCacheCleanerTest, LinksAreMeasuredAndRemovedAsLinks)
{
    // What links point to lies outside the cache: never measured, never deleted.
    const QString outsideNew = m_dir.filePath(QStringLiteral("outside_new"));
    const QString outsideOld = m_dir.filePath(QStringLiteral("outside_old.bin"));
    QDir().mkpath(outsideNew);
    {
        QFile f(outsideOld);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ageDays(outsideOld, 100);
    folder(QString());

    // An old link to a fresh folder goes (as a link); a fresh link to an old file stays.
    const QString oldLink = QDir(downloads()).filePath(QStringLiteral("old_link"));
    ASSERT_TRUE(QFile::link(outsideNew, oldLink));
    // Ages the link itself; its target keeps its fresh time. If links were followed, this one
    // would look recent and stay.
    ageDays(oldLink, 100);
    ASSERT_TRUE(QFile::link(outsideOld, QDir(downloads()).filePath(QStringLiteral("new_link"))));

    // An old folder whose only content is an old link to itself.
    file(QStringLiteral("loop/old.bin"), 100);
    // Following this link would lead back into the same folder without end.
    const QString self = QDir(downloads()).filePath(QStringLiteral("loop/self"));
    ASSERT_TRUE(QFile::link(QDir(downloads()).filePath(QStringLiteral("loop")), self));
    ageDays(self, 100);
    // Done last, since creating the link has just renewed the folder's time.
    ageDays(QDir(downloads()).filePath(QStringLiteral("loop")), 100);

    // The two deletions are old_link and loop; the contents of loop are not counted separately.
    EXPECT_EQ(test::await(DownloadCacheCleaner::cleanupExpiredDownloads()), 2);
    EXPECT_EQ(remaining(), QStringList({QStringLiteral("new_link")}));
    EXPECT_TRUE(QFileInfo::exists(outsideNew));
    EXPECT_TRUE(QFileInfo::exists(outsideOld));
}

TEST_F(DownloadCacheCleanerTest, MaximumAgeIsAParameter)
{
    file(QStringLiteral("two_days.bin"), 2);
    file(QStringLiteral("today.bin"), 0);
    // With a limit of 24 hours the two-day-old file goes, though the default limit would keep it.
    EXPECT_EQ(test::await(DownloadCacheCleaner::cleanupExpiredDownloads(std::chrono::hours(24))), 1);
    EXPECT_EQ(remaining(), QStringList{QStringLiteral("today.bin")});
}

} // namespace
} // namespace qv
