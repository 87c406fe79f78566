/*
 * Exercises the stored list of preview devices that were seen before, from parsing its JSON to
 * matching a new advert against it. remember() and match() load the list from the registered
 * storage service when it is available, normalise addresses and UUIDs, and work on at most fifty
 * entries. Changes go back to storage no more often than writeInterval, and a change still waiting
 * is written when the object is destroyed. For that reason each test creates its storage before
 * the list, or at least keeps it alive longer. The write counter of the fake secure store tells
 * real writes from skipped ones.
 */
#include "pages/bluetooth_preview/known_preview_identities.h"
#include "registered_storage.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

const QString knownKey = KnownPreviewIdentities::storageKey;
const QString previewUuid = KnownPreviewIdentities::previewServiceUuid;

BluetoothProvisioningDevice knownDevice(const QString& address, const QString& name, QStringList uuids = {previewUuid})
{
    return BluetoothProvisioningDevice{.address = address, .name = name, .serviceUuids = std::move(uuids)};
}

// The index is written in decimal and padded to two digits, so 7 gives "AA:00:00:00:00:07" and 51
// ends in ":51".
QString addressOf(int index)
{
    return QStringLiteral("AA:00:00:00:00:%1").arg(index, 2, 10, QLatin1Char('0'));
}

TEST(KnownPreviewIdentities, LoadsTolerantlyEntryByEntry)
{
    struct Case
    {
        const char* name;
        QString stored;
        QStringList addresses;
    };

    // Broken JSON or a wrong top-level type gives an empty list, while a bad entry costs only
    // itself. In the fourth case the number 7, the empty address, the empty UUID list and the
    // UUIDs given as a string are dropped. DD:04 stays because its number 5 is read as the UUID
    // "5" after the empty one is discarded. The checks below pick cases by index, so the order of
    // this table matters.
    const std::vector<Case> cases = {
        {"empty", QString(), {}},
        {"not JSON", QStringLiteral("[{\"address\""), {}},
        {"not a list", QStringLiteral("{\"address\":\"AA\"}"), {}},
        {"malformed entries skipped",
         QStringLiteral(R"([7,{"address":" aa:01 ","serviceUuids":[" {8F080004-1D20-4CC6-8EC0-00000000B066} "]},)"
                        R"({"address":"","serviceUuids":["x"]},{"address":"BB:02","serviceUuids":[]},)"
                        R"({"address":"CC:03","serviceUuids":"x"},{"address":"DD:04","serviceUuids":["",5]}])"),
         {QStringLiteral("AA:01"), QStringLiteral("DD:04")}},
        {"a later entry replaces in place",
         QStringLiteral(
             R"([{"address":"AA:01","name":"one","serviceUuids":["u"]},)"
             R"({"address":"BB:02","serviceUuids":["u"]},{"address":"aa:01","name":"two","serviceUuids":["u"]}])"),
         {QStringLiteral("AA:01"), QStringLiteral("BB:02")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList addresses;
        for (const auto& identity : KnownPreviewIdentities::parse(c.stored)) {
            addresses.append(identity.address);
        }
        EXPECT_EQ(addresses, c.addresses);
    }
    const auto parsed = KnownPreviewIdentities::parse(cases[3].stored);
    EXPECT_EQ(parsed[0].serviceUuids, QStringList{previewUuid});
    EXPECT_EQ(parsed[1].serviceUuids, QStringList{QStringLiteral("5")});
    // The second "aa:01" normalises to AA:01, so it takes over the first position and brings its
    // own name.
    EXPECT_EQ(KnownPreviewIdentities::parse(cases[4].stored)[0].name, QStringLiteral("two"));
}

TEST(KnownPreviewIdentities, RemembersFiftyInOrderAndWritesOnlyChanges)
{
    RegisteredStorage storage;
    KnownPreviewIdentities known;
    known.writeInterval = std::chrono::milliseconds(0); // every change is written at once
    for (int i = 1; i <= 50; ++i) {
        known.remember(knownDevice(addressOf(i), QStringLiteral("bio_%1").arg(i)));
    }
    await(storage.service->waitForPendingWrites());
    EXPECT_EQ(storage.secure->writeCount, 50);

    known.remember(knownDevice(addressOf(1), QStringLiteral("bio_1")));             // unchanged: no write
    known.remember(knownDevice(addressOf(2).toLower(), QStringLiteral(" bio_2 "))); // the same after normalising
    // The list is full with devices 1 to 50, so adding 51 pushes out device 1 and leaves 2 to 51.
    // It is the only one of these three calls that changes anything, which takes the count from 50
    // to 51.
    known.remember(knownDevice(addressOf(51), QStringLiteral("bio_51")));
    await(storage.service->waitForPendingWrites());
    EXPECT_EQ(storage.secure->writeCount, 51);

    const auto& identities = known.identities();
    ASSERT_EQ(identities.size(), 50U);
    EXPECT_EQ(identities.front().address, addressOf(2)); // the first stored one went
    EXPECT_EQ(identities.back().address, addressOf(51));

    // A re-seen device keeps its place; its UUIDs gather.
    known.remember(knownDevice(addressOf(3), QStringLiteral("bio_3"), {QStringLiteral("{ABC}")}));
    // Index 1 is device 3 because the list now starts at device 2. The new UUID loses its braces
    // and capitals and is added after the one already known.
    EXPECT_EQ(known.identities()[1].address, addressOf(3));
    EXPECT_EQ(known.identities()[1].serviceUuids, (QStringList{previewUuid, QStringLiteral("abc")}));

    // Nothing is awaited after the last change, so the storage service must return the new text
    // before the secure write has finished.
    const QString stored = storage.service->getString(knownKey);
    EXPECT_TRUE(stored.startsWith(QStringLiteral(R"([{"address":"AA:00:00:00:00:02","name":"bio_2","serviceUuids":[)")))
        << stored.left(120).toStdString();
    EXPECT_EQ(KnownPreviewIdentities::parse(stored), known.identities());
}

TEST(KnownPreviewIdentities, TwoHundredDevicesAdvertisingWriteTheListAtMostOnceAnInterval)
{
    RegisteredStorage storage;
    KnownPreviewIdentities known;
    known.writeInterval = std::chrono::milliseconds(100);
    // Ten rounds of adverts from 200 devices: each one past the fiftieth changes the list.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 200; ++i) {
            // Device 137 gets the address "AA:00:00:00:1:37". A device comes round again only
            // after 199 others, long after it was pushed out of the fifty places, so its return is
            // a change as well.
            known.remember(
                knownDevice(QStringLiteral("AA:00:00:00:%1:%2").arg(i / 100).arg(i % 100, 2, 10, QLatin1Char('0')),
                            QStringLiteral("bio_%1").arg(i)));
        }
    }
    // The first change is written at once; the rest wait for the interval and go as one write.
    await(storage.service->waitForPendingWrites());
    EXPECT_EQ(storage.secure->writeCount, 1);
    ASSERT_TRUE(waitUntil([&] { return storage.secure->writeCount == 2; }));
    await(storage.service->waitForPendingWrites());
    EXPECT_EQ(KnownPreviewIdentities::parse(storage.service->getString(knownKey)), known.identities());
    EXPECT_EQ(known.identities().size(), 50U);

    // A change left waiting is not lost when the page goes.
    {
        // This list starts from the fifty stored entries. BB:01 is written at once and BB:02 would
        // wait an hour, so only the destructor at the end of the block can have saved it.
        KnownPreviewIdentities leaving;
        leaving.writeInterval = std::chrono::hours(1);
        leaving.remember(knownDevice(QStringLiteral("BB:01"), QStringLiteral("bio_x")));
        leaving.remember(knownDevice(QStringLiteral("BB:02"), QStringLiteral("bio_y")));
    }
    await(storage.service->waitForPendingWrites());
    EXPECT_EQ(KnownPreviewIdentities::parse(storage.service->getString(knownKey)).back().address,
              QStringLiteral("BB:02"));
}

TEST(KnownPreviewIdentities, MatchesByAddressAndAdvertisedUuid)
{
    RegisteredStorage storage(std::map<QString, QString>{
        {knownKey, QStringLiteral(R"([{"address":"AA:01","name":"bio_1","serviceUuids":["u1"]}])")}});
    KnownPreviewIdentities known;
    // match() loads the stored list by itself, as remember() is not called here. It needs the same
    // address and a shared UUID: a known address with no UUID or with "u2" fails, and so does "u1"
    // from another address.
    EXPECT_TRUE(known.match(knownDevice(QStringLiteral(" aa:01"), QString(), {QStringLiteral("{U1}")})).has_value());
    EXPECT_FALSE(known.match(knownDevice(QStringLiteral("AA:01"), QString(), {})).has_value());
    EXPECT_FALSE(known.match(knownDevice(QStringLiteral("AA:01"), QString(), {QStringLiteral("u2")})).has_value());
    EXPECT_FALSE(known.match(knownDevice(QStringLiteral("AA:02"), QString(), {QStringLiteral("u1")})).has_value());
}

TEST(KnownPreviewIdentities, WaitsForTheStorageService)
{
    // Without a storage service the list cannot load, and isLoaded() stays false so that a later
    // call can try again.
    registry().reset();
    KnownPreviewIdentities known;
    known.remember(knownDevice(QStringLiteral("AA:09"), QStringLiteral("bio_9")));
    EXPECT_FALSE(known.isLoaded());

    RegisteredStorage storage(
        std::map<QString, QString>{{knownKey, QStringLiteral(R"([{"address":"AA:01","serviceUuids":["u1"]}])")}});
    known.remember(knownDevice(QStringLiteral("AA:09"), QStringLiteral("bio_9")));
    EXPECT_TRUE(known.isLoaded());
    ASSERT_EQ(known.identities().size(), 2U);
    await(storage.service->waitForPendingWrites());
    // Loading the stored entry writes nothing; the single write is for the added AA:09. AA:01 is
    // still in it, so the early call did not lead to the stored list being overwritten.
    EXPECT_EQ(storage.secure->writeCount, 1);
    EXPECT_EQ(KnownPreviewIdentities::parse(storage.service->getString(knownKey)).size(), 2U);
}

} // namespace
} // namespace qv::test
