#include "toolkit/service_registry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<QString> lifecycle;

class Tracked : public qv::Controller
{
    Q_OBJECT

public:
    explicit Tracked(QString name)
        : m_name(std::move(name))
    {
    }

    void onInit() override
    {
        lifecycle.push_back(m_name + QStringLiteral(":init"));
    }

    void onReady() override
    {
        lifecycle.push_back(m_name + QStringLiteral(":ready"));
    }

    void onClose() override
    {
        lifecycle.push_back(m_name + QStringLiteral(":close"));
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
        lifecycle.clear();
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
    EXPECT_THROW(registry.find<PlainService>(QStringLiteral("SN-3")), qv::StateError);
}

TEST_F(ServiceRegistryTest, LazyEntryIsMadeOnFirstFindOnly)
{
    int made = 0;
    registry.lazyPut<Tracked>([&] {
        ++made;
        return std::make_shared<Tracked>(QStringLiteral("lazy"));
    });
    EXPECT_TRUE(registry.isRegistered<Tracked>());
    EXPECT_EQ(made, 0);
    Tracked* first = &registry.find<Tracked>();
    EXPECT_EQ(&registry.find<Tracked>(), first);
    EXPECT_EQ(made, 1);
    // A second lazy registration of a registered key is ignored.
    registry.lazyPut<Tracked>([&] {
        ++made;
        return std::make_shared<Tracked>(QStringLiteral("other"));
    });
    EXPECT_EQ(&registry.find<Tracked>(), first);
    EXPECT_EQ(made, 1);
}

TEST_F(ServiceRegistryTest, ControllerLifecycleRunsInitReadyClose)
{
    registry.put(std::make_shared<Tracked>(QStringLiteral("c")));
    EXPECT_EQ(lifecycle, (std::vector<QString>{"c:init"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(lifecycle, (std::vector<QString>{"c:init", "c:ready"}));
    EXPECT_TRUE(registry.remove<Tracked>());
    EXPECT_EQ(lifecycle.back(), QStringLiteral("c:close"));
    EXPECT_FALSE(registry.isRegistered<Tracked>());
}

TEST_F(ServiceRegistryTest, ClosedBeforeReadyNeverGetsReady)
{
    registry.put(std::make_shared<Tracked>(QStringLiteral("short")));
    registry.remove<Tracked>();
    QCoreApplication::processEvents();
    EXPECT_EQ(lifecycle, (std::vector<QString>{"short:init", "short:close"}));
}

TEST_F(ServiceRegistryTest, RouteScopeRemovesItsEntriesButNotPermanentOnes)
{
    {
        auto scope = registry.openRouteScope(QStringLiteral("/application"));
        registry.put(std::make_shared<Tracked>(QStringLiteral("page")));
        registry.put(std::make_shared<PlainService>(), {}, true);
    }
    registry.put(std::make_shared<PlainService>(), QStringLiteral("global"));
    registry.removeRouteScope(QStringLiteral("/application"));
    EXPECT_FALSE(registry.isRegistered<Tracked>());
    EXPECT_TRUE(registry.isRegistered<PlainService>());
    EXPECT_TRUE(registry.isRegistered<PlainService>(QStringLiteral("global")));
    EXPECT_FALSE(registry.remove<PlainService>()); // permanent
    EXPECT_TRUE(registry.remove<PlainService>({}, true));
}

} // namespace

#include "service_registry_test.moc"
