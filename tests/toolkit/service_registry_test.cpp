/*
 * Checks a registry that keys shared instances by type and optional tag and drives the lifecycle
 * of the controllers put into it. A tracked controller appends each callback to one shared vector,
 * which the fixture empties before each test, so a test can compare the exact order of calls. Init
 * is recorded during the put itself, while ready arrives through the Qt event loop, so tests call
 * processEvents before they expect it.
 */
#include "toolkit/service_registry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<QString> registryLifecycle;

class RegistryTracked : public qv::Controller
{
    Q_OBJECT

public:
    explicit RegistryTracked(QString name)
        : m_name(std::move(name))
    {
    }

    void onInit() override
    {
        registryLifecycle.push_back(m_name + QStringLiteral(":init"));
    }

    void onReady() override
    {
        registryLifecycle.push_back(m_name + QStringLiteral(":ready"));
    }

    void onClose() override
    {
        registryLifecycle.push_back(m_name + QStringLiteral(":close"));
    }

private:
    QString m_name;
};

struct PlainService
{
    int value = 0;
};

class ServiceRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The vector outlives each fixture; entries left from an earlier test would break the
        // exact comparisons.
        registryLifecycle.clear();
    }

    void TearDown() override
    {
        registry.reset();
    }

    qv::ServiceRegistry registry;
};

TEST_F(ServiceRegistryTest, TagsKeepInstancesOfOneTypeApart)
{
    registry.put(std::make_shared<PlainService>(PlainService{1}));
    registry.put(std::make_shared<PlainService>(PlainService{2}), QStringLiteral("SN-2"));
    EXPECT_EQ(registry.find<PlainService>().value, 1);
    EXPECT_EQ(registry.find<PlainService>(QStringLiteral("SN-2")).value, 2);
    EXPECT_FALSE(registry.isRegistered<PlainService>(QStringLiteral("SN-3")));
    // For a missing key find throws, while tryFind on the next line returns null.
    EXPECT_THROW(registry.find<PlainService>(QStringLiteral("SN-3")), qv::StateError);
    EXPECT_EQ(registry.tryFind<PlainService>(QStringLiteral("SN-3")), nullptr);
    // Fatal on purpose, since the next line dereferences the result.
    ASSERT_NE(registry.tryFind<PlainService>(QStringLiteral("SN-2")), nullptr);
    EXPECT_EQ(registry.tryFind<PlainService>(QStringLiteral("SN-2"))->value, 2);
}

TEST_F(ServiceRegistryTest, LazyEntryIsMadeOnFirstFindOnly)
{
    int made = 0;
    // The factory holds a reference to the local counter, so it must not run after this test body
    // ends, although the registry itself lives on.
    registry.lazyPut<RegistryTracked>([&] {
        ++made;
        return std::make_shared<RegistryTracked>(QStringLiteral("lazy"));
    });
    EXPECT_TRUE(registry.isRegistered<RegistryTracked>());
    EXPECT_EQ(made, 0);
    // Asking whether it is there makes it as a find would.
    RegistryTracked* first = registry.tryFind<RegistryTracked>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(&registry.find<RegistryTracked>(), first);
    EXPECT_EQ(made, 1);
    // A second lazy registration of a registered key is ignored.
    registry.lazyPut<RegistryTracked>([&] {
        ++made;
        return std::make_shared<RegistryTracked>(QStringLiteral("other"));
    });
    EXPECT_EQ(&registry.find<RegistryTracked>(), first);
    EXPECT_EQ(made, 1);
}

TEST_F(ServiceRegistryTest, ControllerLifecycleRunsInitReadyClose)
{
    registry.put(std::make_shared<RegistryTracked>(QStringLiteral("c")));
    EXPECT_EQ(registryLifecycle, (std::vector<QString>{"c:init"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(registryLifecycle, (std::vector<QString>{"c:init", "c:ready"}));
    EXPECT_TRUE(registry.remove<RegistryTracked>());
    EXPECT_EQ(registryLifecycle.back(), QStringLiteral("c:close"));
    EXPECT_FALSE(registry.isRegistered<RegistryTracked>());
}

TEST_F(ServiceRegistryTest, ClosedBeforeReadyNeverGetsReady)
{
    // Removal comes before the event loop turns, so the log goes from init straight to close and
    // the later processEvents adds nothing.
    registry.put(std::make_shared<RegistryTracked>(QStringLiteral("short")));
    registry.remove<RegistryTracked>();
    QCoreApplication::processEvents();
    EXPECT_EQ(registryLifecycle, (std::vector<QString>{"short:init", "short:close"}));
}

TEST_F(ServiceRegistryTest, RouteScopeRemovesItsEntriesButNotPermanentOnes)
{
    {
        // Entries put while this object lives belong to the route. The "global" one is put after
        // the block, so removing the route leaves it alone.
        auto scope = registry.openRouteScope(QStringLiteral("/application"));
        registry.put(std::make_shared<RegistryTracked>(QStringLiteral("page")));
        // An empty tag, and true to mark the entry permanent.
        registry.put(std::make_shared<PlainService>(), {}, true);
    }
    registry.put(std::make_shared<PlainService>(), QStringLiteral("global"));
    registry.removeRouteScope(QStringLiteral("/application"));
    EXPECT_FALSE(registry.isRegistered<RegistryTracked>());
    EXPECT_TRUE(registry.isRegistered<PlainService>());
    EXPECT_TRUE(registry.isRegistered<PlainService>(QStringLiteral("global")));
    EXPECT_FALSE(registry.remove<PlainService>()); // permanent
    // The second argument forces the removal that the plain call just refused.
    EXPECT_TRUE(registry.remove<PlainService>({}, true));
}

} // namespace

#include "service_registry_test.moc"
