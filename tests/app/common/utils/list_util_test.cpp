#include "common/utils/list_util.h"

#include <QObject>

#include <gtest/gtest.h>

namespace {

TEST(DeepCopy, MapsAndNestedListsCanChangeWithoutTouchingTheOriginal)
{
    const QVariantList original = {
        QVariantMap{{"id", 1}, {"name", "Ward A"}, {"rooms", QVariantList{QVariantMap{{"id", 10}}}}},
        QVariantMap{{"id", 2}, {"name", "Ward B"}, {"raw", QByteArray("\x01\x02", 2)}},
    };
    QVariantList copy = qv::deepCopy(original);
    ASSERT_EQ(copy, original);

    QVariantMap first = copy[0].toMap();
    QVariantList rooms = first["rooms"].toList();
    QVariantMap room = rooms[0].toMap();
    room["id"] = 11;
    rooms[0] = room;
    first["rooms"] = rooms;
    first["name"] = "Ward C";
    copy[0] = first;
    copy.append(QVariantMap{{"id", 3}});

    EXPECT_EQ(original.size(), 2);
    EXPECT_EQ(original[0].toMap()["name"], "Ward A");
    EXPECT_EQ(original[0].toMap()["rooms"].toList()[0].toMap()["id"], 10);
    EXPECT_EQ(copy[1].toMap()["raw"].toByteArray(), QByteArray("\x01\x02", 2));
}

TEST(DeepCopy, ObjectsAreSharedNotCloned)
{
    QObject record;
    const QVariantList original = {QVariant::fromValue(&record), 42, QStringLiteral("text")};
    const QVariantList copy = qv::deepCopy(original);
    ASSERT_EQ(copy.size(), 3);
    EXPECT_EQ(copy[0].value<QObject*>(), &record);
    EXPECT_EQ(copy[1], 42);
    EXPECT_EQ(copy[2], "text");
    EXPECT_FALSE(qv::deepCopy(QVariant()).isValid());
}

} // namespace
