/*
 * Checks how ConfigStore loads two settings from preferences in onInit and how its setters write
 * them back. A setter saves first and changes the observable value only after the save succeeded,
 * so memory never runs ahead of the file. A second store on the same storage plays the part of a
 * restart, and a store removed from the registry must refuse writes.
 */
#include "common/store/config_store.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/detach.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ConfigStoreInit, ReadsTheModeByExactNameAndDefaultsToChild)
{
    // The match is case-sensitive: "Normal" is not "normal" and falls back to child, as does an
    // empty text.
    const std::vector<std::pair<const char*, EcgDisplayMode>> cases = {
        {"normal", EcgDisplayMode::normal},
        {"Normal", EcgDisplayMode::child},
        {"child", EcgDisplayMode::child},
        {"", EcgDisplayMode::child},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        test::RegisteredStorage storage;
        test::await(storage.service->setString(QStringLiteral("ecg_display_mode"), QString::fromUtf8(stored)));
        ConfigStore store;
        store.onInit();
        EXPECT_EQ(store.ecgDisplayMode.get(), expected);
        // Nothing was stored for this setting, so its default is false.
        EXPECT_FALSE(store.pvdfAutoScale.get());
    }
    EXPECT_EQ(channelCount(EcgDisplayMode::child), 4);
    EXPECT_EQ(label(EcgDisplayMode::normal), QStringLiteral("普通模式"));
}

TEST(ConfigStoreSetters, SaveFirstThenChangeAndReportFailuresAsFalse)
{
    test::RegisteredStorage storage;
    auto& store = registry().put(std::make_shared<ConfigStore>());

    int changes = 0;
    const Subscription watch = store.ecgDisplayMode.listen([&](EcgDisplayMode) { ++changes; });
    EXPECT_TRUE(test::await(store.setEcgDisplayMode(EcgDisplayMode::child))); // unchanged: nothing written
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(storage.service->getString(QStringLiteral("ecg_display_mode")).isEmpty());

    EXPECT_TRUE(test::await(store.setEcgDisplayMode(EcgDisplayMode::normal)));
    EXPECT_EQ(store.ecgDisplayMode.get(), EcgDisplayMode::normal);
    EXPECT_EQ(storage.service->getString(QStringLiteral("ecg_display_mode")), QStringLiteral("normal"));

    EXPECT_TRUE(test::await(store.setPvdfAutoScale(true)));
    // A fresh object has to read both values back from storage, which shows that the setters
    // really persisted them.
    ConfigStore restarted;
    restarted.onInit();
    EXPECT_TRUE(restarted.pvdfAutoScale.get());
    EXPECT_EQ(restarted.ecgDisplayMode.get(), EcgDisplayMode::normal);

    // A preferences file that cannot be replaced (a folder in its place): false, memory unchanged,
    // flag cleared.
    const QString prefs = storage.service->preferencesFilePath();
    // The file has to go first, because mkpath cannot create a folder where a file of that name
    // exists.
    ASSERT_TRUE(QFile::remove(prefs));
    ASSERT_TRUE(QDir().mkpath(prefs + QStringLiteral("/blocker")));
    const bool written = test::await(store.setPvdfAutoScale(false));
    EXPECT_FALSE(written);
    // True is the value of the last successful save.
    EXPECT_TRUE(store.pvdfAutoScale.get());
    EXPECT_FALSE(store.isSavingPvdfAutoScale.get());
}

TEST(ConfigStoreSetters, ClosedStoreRefusesWrites)
{
    test::RegisteredStorage storage;
    registry().put(std::make_shared<ConfigStore>());
    // This second owner must be taken before the removal; otherwise the registry could drop the
    // last reference and leave nothing to call.
    auto keep = registry().findShared<ConfigStore>();
    registry().remove<ConfigStore>();
    EXPECT_FALSE(test::await(keep->setEcgDisplayMode(EcgDisplayMode::normal)));
    EXPECT_EQ(keep->ecgDisplayMode.get(), EcgDisplayMode::child);
}

} // namespace
} // namespace qv
