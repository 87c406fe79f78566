/*
 * Checks how the org records are read from JSON, copied and written back, and how a page arrow
 * moves the pager. Input text goes through jsonOf into a model's fromMap, and the resulting
 * fields, or the keys and values of toMap, are compared with literals. Key lists are compared as
 * ordered vectors, so a moved key fails just as a missing one does. The tests share no state, and
 * the loops name the running case through SCOPED_TRACE so that a failure can be traced to its row.
 */
#include "common/entities/org/org_records.h"
#include "common/entities/org/page_change.h"
#include "common/entities/org/pager.h"
#include "common/utils/date_util.h"
#include "entity_test_util.h"
#include "toolkit/utf8.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::jsonOf;
using test::keysOf;

// Reading a device is all or nothing: one wrong type, even in a device listed inside its room,
// must make fromMap throw instead of returning a half-filled record.
TEST(DeviceModel, FailsOnAWrongTypeAnywhereIncludingNestedRecords)
{
    // Numbers are not converted for these keys: 1.0 is refused as an id although its value is
    // whole. The patient in the last case has a valid id, so the birthday text alone has to stop
    // the device.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"id as 1.0", R"({"id": 1.0})"},
        {"roomId as text", R"({"roomId": "3"})"},
        {"deviceNumber as number", R"({"deviceNumber": 12})"},
        {"isChecked as text", R"({"isChecked": "true"})"},
        {"hr as fraction", R"({"hr": 72.5})"},
        {"managers as object", R"({"managers": {"id": 1}})"},
        {"manager not an object", R"({"managers": [1]})"},
        {"manager with text id", R"({"managers": [{"id": "1"}]})"},
        {"room as list", R"({"room": []})"},
        {"room with a bad device", R"({"room": {"devices": [{"id": "x"}]}})"},
        {"deviceInfoMqtt as text", R"({"deviceInfoMqtt": "x"})"},
        {"patient with unreadable birthday", R"({"patient": {"id": 3, "birthDay": "03/05/1990"}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Any exception type passes, so a case pins the refusal and not its wording. The cast to
        // void drops a result nobody needs.
        EXPECT_ANY_THROW((void)DeviceModel::fromMap(jsonOf(text)));
    }
}

// Here an unreadable patientId or rssi, or a patient that is not a map, gives null or is ignored,
// where the strict keys would throw.
TEST(DeviceModel, ReadsTheForgivingFieldsAndThePatientRule)
{
    struct Case
    {
        const char* name;
        const char* json;
        // An empty value means that no id was found. That differs from 0, which is what a patient
        // without an id of its own leads to.
        std::optional<std::int64_t> patientId;
        bool hasPatient;
        std::optional<std::int64_t> rssi;
    };

    // Fractions are cut toward zero, so 12.9 gives 12 and -61.7 gives -61, not -62. Text has to be
    // a whole number: "12.5" gives nothing, not 12. When patientId gives nothing, a kept patient
    // supplies it: "abc" beside patient 7 ends as 7, and a patient with just a name ends as 0. A
    // patient with id 0 and blank number and name is dropped and supplies no id.
    const std::vector<Case> cases = {
        {"patientId as text", R"({"patientId": "12"})", 12, false, std::nullopt},
        {"patientId as fraction", R"({"patientId": 12.9})", 12, false, std::nullopt},
        {"patientId as fractional text", R"({"patientId": "12.5"})", std::nullopt, false, std::nullopt},
        {"unreadable patientId falls back to the patient",
         R"({"patientId": "abc", "patient": {"id": 7}})",
         7,
         true,
         std::nullopt},
        {"absent patientId takes the patient's id", R"({"patient": {"id": 7, "name": "张三"}})", 7, true, std::nullopt},
        {"patient only named is kept", R"({"patient": {"name": " 李四 "}})", 0, true, std::nullopt},
        {"blank patient is dropped",
         R"({"patient": {"id": 0, "patientNumber": "  ", "name": ""}})",
         std::nullopt,
         false,
         std::nullopt},
        {"patient that is not a map is ignored", R"({"patient": "x", "patientId": 4})", 4, false, std::nullopt},
        {"rssi as text", R"({"rssi": " -61 "})", std::nullopt, false, -61},
        {"rssi as fraction", R"({"rssi": -61.7})", std::nullopt, false, -61},
        {"rssi as bool", R"({"rssi": true})", std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceModel d = DeviceModel::fromMap(jsonOf(c.json));
        EXPECT_EQ(d.patientId, c.patientId);
        EXPECT_EQ(d.patient.has_value(), c.hasPatient);
        EXPECT_EQ(d.rssi, c.rssi);
    }
}

TEST(DeviceModel, AbsentAndNullGiveNullNotTheConstructorDefaults)
{
    // hasBedStatus is given as text to show that "true" is not converted: it reads as false,
    // without an error. The empty lastTickTime likewise gives null.
    const DeviceModel d = DeviceModel::fromMap(jsonOf(
        R"({"roomId": null, "bedNumber": null, "hr": null, "hasBedStatus": "true", "lastTickTime": "", "managers": null})"));
    EXPECT_EQ(d.roomId, std::nullopt);
    EXPECT_EQ(d.bedNumber, std::nullopt); // a new device from the pages has ""
    EXPECT_EQ(d.hr, std::nullopt);        // a new device from the pages has 0
    // This key is left out of the input, so it covers absence, while roomId, bedNumber and hr
    // cover an explicit null.
    EXPECT_EQ(d.bedStatusTimestamp, std::nullopt);
    EXPECT_FALSE(d.hasBedStatus);
    EXPECT_EQ(d.lastTickTime, std::nullopt);
    EXPECT_TRUE(d.managers.empty());

    // Both sides of these checks are optionals, so a null would fail: a default-constructed device
    // must hold a blank bed number and a 0, unlike one read from a map.
    const DeviceModel fresh;
    EXPECT_EQ(fresh.bedNumber, std::optional<QString>(QString()));
    EXPECT_EQ(fresh.hr, std::optional<std::int64_t>(0));
}

TEST(DeviceModel, ReadsTheHeartbeatTimeOnlyFromText)
{
    // The Z marks UTC, and reading has to turn it into local time. 00:30 UTC is 08:30 only in a
    // zone eight hours ahead, so the test run needs a local zone with that offset.
    const DeviceModel utc = DeviceModel::fromMap(jsonOf(R"({"lastTickTime": "2024-03-05T00:30:00Z"})"));
    // Ends the test when no time was read, since the lines below dereference it.
    ASSERT_TRUE(utc.lastTickTime);
    EXPECT_FALSE(utc.lastTickTime->isUtc());
    EXPECT_EQ(utc.lastTickTime->toQDateTime().toString(Qt::ISODate), QStringLiteral("2024-03-05T08:30:00"));

    // A number and an unreadable text both give null, so a bad heartbeat time does not cost the
    // caller the rest of the device.
    for (const char* text : {R"({"lastTickTime": 20240305})", R"({"lastTickTime": "soon"})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(DeviceModel::fromMap(jsonOf(text)).lastTickTime, std::nullopt);
    }
}

TEST(DeviceModel, MapFormHasThirtyOneKeysInOrderAndReadsBackUnchanged)
{
    // The input mixes forms that reading normalizes: a space between date and time, rssi as text,
    // and no patientId beside a patient with id 7. The room holds a device and the manager holds a
    // role, so writing has to go down into nested records as well.
    const auto source = jsonOf(R"({
        "id": 9, "deviceNumber": "SN-9", "roomId": 4, "wardId": 2, "remark": "窗边",
        "managers": [{"id": 5, "userName": "nurse", "roles": [{"id": 1, "roleName": "Nurse"}]}],
        "room": {"id": 4, "roomNumber": "301", "devices": [{"id": 10}]},
        "patient": {"id": 7, "name": "张三", "birthDay": "1990-03-05"},
        "alive": true, "lastTickTime": "2024-03-05 08:30:00.123456",
        "deviceInfoMqtt": {"deviceSn": "SN-9", "batteryPercent": 80},
        "hr": 72, "rssi": "-50", "hasBedStatus": true, "bedStatusTimestamp": 1700000000})");
    const DeviceModel d = DeviceModel::fromMap(source);
    const auto map = d.toMap();
    // Keys the input lacks, such as roomName and motion, must still be written in their place.
    EXPECT_EQ(keysOf(map),
              (std::vector<std::string>{"isChecked",
                                        "isHovered",
                                        "id",
                                        "deviceNumber",
                                        "displayName",
                                        "activatedAt",
                                        "roomId",
                                        "roomName",
                                        "wardId",
                                        "wardName",
                                        "managerUserId",
                                        "managerUserName",
                                        "patientId",
                                        "bedNumber",
                                        "remark",
                                        "createTime",
                                        "updateTime",
                                        "deleteTime",
                                        "managers",
                                        "room",
                                        "patient",
                                        "alive",
                                        "lastTickTime",
                                        "deviceInfoMqtt",
                                        "hr",
                                        "resp",
                                        "motion",
                                        "onbed",
                                        "rssi",
                                        "hasBedStatus",
                                        "bedStatusTimestamp"}));
    // The space became a T, and all six fractional digits survive.
    EXPECT_EQ(map["lastTickTime"], "2024-03-05T08:30:00.123456");
    EXPECT_TRUE(map["roomName"].is_null());
    EXPECT_EQ(map["patientId"], 7);
    EXPECT_EQ(map["rssi"], -50);
    // The expected age is computed at run time, because a literal would go stale with the next
    // birthday.
    EXPECT_EQ(map["patient"]["age"], toUtf8(dateutil::calculateAge(QStringLiteral("1990-03-05"))));
    // The second pass is compared with the first output, not with the source, whose forms differ:
    // rssi is now the number -50 and patientId is filled in. Reading that output again must change
    // nothing.
    EXPECT_EQ(DeviceModel::fromMap(map).toMap(), map);
}

TEST(DeviceModel, CopyKeepsPlacementButDropsRemarkAndLiveState)
{
    // The live values all start set or non-zero, so one that the copy fails to reset shows up
    // below.
    DeviceModel d = DeviceModel::fromMap(jsonOf(R"({
        "id": 9, "roomId": 4, "remark": "r", "patientId": 7, "managers": [{"id": 5}], "room": {"id": 4},
        "alive": true, "hr": 80, "resp": 16, "motion": 2, "onbed": 1, "rssi": -40, "hasBedStatus": true,
        "bedStatusTimestamp": 5, "lastTickTime": "2024-03-05 08:30:00", "deviceInfoMqtt": {}})"));
    d.isHovered = true;
    // The room is held through a shared pointer to a const record, so several devices can refer to
    // one room and none can change it through that pointer.
    const auto newRoom = std::make_shared<const RoomModel>(RoomModel::fromMap(jsonOf(R"({"id": 8})")));

    const DeviceModel copy = d.copyWith(true, newRoom);
    EXPECT_TRUE(copy.isChecked);
    EXPECT_TRUE(copy.isHovered);
    EXPECT_EQ(copy.room->id, 8);
    // Passing another room leaves roomId alone: the copy points at room 8 while its roomId is
    // still 4. Code that moves a device has to update the id separately.
    EXPECT_EQ(copy.roomId, std::optional<std::int64_t>(4));
    EXPECT_EQ(copy.patientId, std::optional<std::int64_t>(7));
    // rssi is carried over, unlike the readings in the loop below.
    EXPECT_EQ(copy.rssi, std::optional<std::int64_t>(-40));
    EXPECT_EQ(copy.managers.size(), 1u);
    EXPECT_EQ(copy.remark, std::nullopt);
    EXPECT_FALSE(copy.alive);
    EXPECT_EQ(copy.lastTickTime, std::nullopt);
    EXPECT_EQ(copy.deviceInfoMqtt, std::nullopt);
    // These go back to 0 and not to null. The optional on the right makes that difference count,
    // since an empty optional is not equal to one holding 0.
    for (const auto& live : {copy.hr, copy.resp, copy.motion, copy.onbed, copy.bedStatusTimestamp}) {
        EXPECT_EQ(live, std::optional<std::int64_t>(0));
    }
    EXPECT_FALSE(copy.hasBedStatus);

    // Without arguments the copy keeps the source's room. The last check compares shared pointers,
    // and so addresses: an equal but separate room would fail.
    const DeviceModel sameRoom = d.copyWith();
    EXPECT_FALSE(sameRoom.isChecked);
    EXPECT_EQ(sameRoom.room, d.room); // shared, not copied
}

TEST(RoomModel, ReadsNestedListsStrictlyAndCopiesForTheEditor)
{
    // An absent list and a null list both read as empty. A value of another type is an error, as
    // the checks after the loop show.
    for (const char* text : {R"({})", R"({"devices": null, "managers": null})"}) {
        SCOPED_TRACE(text);
        const RoomModel r = RoomModel::fromMap(jsonOf(text));
        EXPECT_TRUE(r.devices.empty());
        EXPECT_TRUE(r.managers.empty());
        EXPECT_EQ(r.updateTime, std::nullopt);
    }
    EXPECT_ANY_THROW((void)RoomModel::fromMap(jsonOf(R"({"devices": {"id": 1}})")));
    // A room reads its devices by the strict device rules, so a text roomId in one of them stops
    // the whole room.
    EXPECT_ANY_THROW((void)RoomModel::fromMap(jsonOf(R"({"devices": [{"roomId": "2"}]})")));
    EXPECT_ANY_THROW((void)RoomModel::fromMap(jsonOf(R"({"bedCount": "4"})")));

    // All three flags are true and a device is listed, so that their loss in the copy is visible.
    RoomModel r = RoomModel::fromMap(jsonOf(R"({"id": 3, "roomNumber": "301", "roomName": "三病房", "bedCount": 4,
        "isChecked": true, "isExpanded": true, "isVisible": true, "managers": [{"id": 5}], "devices": [{"id": 1}]})"));
    EXPECT_EQ(keysOf(r.toMap()),
              (std::vector<std::string>{"isChecked",
                                        "isExpanded",
                                        "isVisible",
                                        "roomNumber",
                                        "roomName",
                                        "wardId",
                                        "wardName",
                                        "bedCount",
                                        "id",
                                        "createTime",
                                        "updateTime",
                                        "deleteTime",
                                        "managers",
                                        "devices"}));
    // The copy keeps the room's own data and its managers, but starts without devices and with the
    // three flags off.
    const RoomModel copy = r.copyWith();
    EXPECT_EQ(copy.id, 3);
    EXPECT_EQ(copy.roomName, QStringLiteral("三病房"));
    EXPECT_EQ(copy.managers.size(), 1u);
    EXPECT_TRUE(copy.devices.empty());
    EXPECT_FALSE(copy.isChecked || copy.isExpanded || copy.isVisible);
}

TEST(PatientModel, ComputesTheAgeAndKeepsTheSaveBodyOrder)
{
    // The age in the input is ignored: it says 40, yet with an empty birthday the result is the
    // placeholder "-".
    const PatientModel none = PatientModel::fromMap(jsonOf(R"({"age": "40", "birthDay": ""})"));
    EXPECT_EQ(none.age, QStringLiteral("-"));
    // An empty birthday is accepted, but a filled one with slashes instead of dashes throws, and
    // here the exception type is pinned too.
    EXPECT_THROW((void)PatientModel::fromMap(jsonOf(R"({"birthDay": "1990/03/05"})")), FormatException);
    EXPECT_ANY_THROW((void)PatientModel::fromMap(jsonOf(R"({"gender": "1"})")));

    const PatientModel p = PatientModel::fromMap(jsonOf(R"({"id": 7, "name": "张三", "birthDay": "1990-03-05",
        "isChecked": true, "deviceId": 9})"));
    EXPECT_EQ(p.age, dateutil::calculateAge(QStringLiteral("1990-03-05")));
    // Backs up the line above, which would also pass if both sides were the placeholder.
    EXPECT_NE(p.age, QStringLiteral("-"));
    EXPECT_EQ(keysOf(p.toMap()),
              (std::vector<std::string>{"isChecked",
                                        "id",
                                        "wardId",
                                        "wardName",
                                        "patientNumber",
                                        "name",
                                        "age",
                                        "birthDay",
                                        "gender",
                                        "remark",
                                        "createTime",
                                        "updateTime",
                                        "deleteTime",
                                        "latestExperimentTime",
                                        "dataSessionCount",
                                        "deviceId",
                                        "deviceNumber"}));

    // Fields set in Changes replace those of the source. The rest carry over, as id, isChecked and
    // deviceId show.
    PatientModel::Changes changes;
    changes.name = QStringLiteral("李四");
    changes.birthDay = QStringLiteral("2000-01-01");
    const PatientModel copy = p.copyWith(changes);
    EXPECT_EQ(copy.name, QStringLiteral("李四"));
    EXPECT_EQ(copy.birthDay, QStringLiteral("2000-01-01"));
    // The copy does not work out an age from 2000-01-01; it goes back to the placeholder. The age
    // is filled in when a record is read with fromMap.
    EXPECT_EQ(copy.age, QStringLiteral("-"));
    EXPECT_EQ(copy.id, 7);
    EXPECT_TRUE(copy.isChecked);
    EXPECT_EQ(copy.deviceId, 9);
}

TEST(PagerResponseModel, ChecksThePageShapeAndParsesItemsInOrder)
{
    // The list is required: missing or null, it fails. 10.0 is refused for pageSize although it is
    // whole. With pageIndex null the reader turns to page, whose text value then fails. The last
    // case shows that one bad item fails the whole page.
    const std::vector<std::pair<const char*, const char*>> failing = {
        {"list missing", R"({"total": 1})"},
        {"list null", R"({"list": null})"},
        {"list an object", R"({"list": {}})"},
        {"element not an object", R"({"list": [1]})"},
        {"total as text", R"({"total": "1", "list": []})"},
        {"null pageIndex and page as text", R"({"pageIndex": null, "page": "1", "list": []})"},
        {"pageSize as fraction", R"({"pageSize": 10.0, "list": []})"},
        {"an item that fails", R"({"list": [{"id": "x"}]})"},
    };
    for (const auto& [name, text] : failing) {
        SCOPED_TRACE(name);
        EXPECT_ANY_THROW((void)PagerResponseModel<WardModel>::fromMap(jsonOf(text), &WardModel::fromMap));
    }

    // pageIndex is 0 here, which is a real value, so page is not consulted and its text does no
    // harm. A check that took 0 for absent would read page and throw.
    const auto page = PagerResponseModel<WardModel>::fromMap(
        jsonOf(R"({"pageIndex": 0, "page": "ignored when pageIndex is there", "list": [{"id": 2}, {"id": 1}]})"),
        &WardModel::fromMap);
    // total is not in the input and falls back to 0, even though the list has two items; it is not
    // derived from the list.
    EXPECT_EQ(page.total, 0);
    // Has to hold before the list is indexed, as a shorter one would be read past its end.
    ASSERT_EQ(page.list.size(), 2u);
    EXPECT_EQ(page.list[0].id, 2);
    EXPECT_EQ(page.list[1].id, 1);
}

TEST(PagerModel, ArrowCodesStayWithinThePages)
{
    struct Case
    {
        const char* name;
        std::int64_t from;
        std::int64_t pageCount;
        int code;
        std::int64_t to;
    };

    // Pages count from 0, so four pages end at index 3. Code 0 goes to the first page, 1 back, 2
    // forward and 3 to the last. With no pages, pageCount - 1 would be -1, and the index must end
    // at 0 instead. An unknown code such as 7 leaves the page as it was.
    const std::vector<Case> cases = {
        {"first", 2, 4, 0, 0},
        {"previous", 2, 4, 1, 1},
        {"previous on the first page", 0, 4, 1, 0},
        {"next", 2, 4, 2, 3},
        {"next on the last page", 3, 4, 2, 3},
        {"last", 0, 4, 3, 3},
        {"last of an empty list", 0, 0, 3, 0},
        {"unknown code", 2, 4, 7, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PagerModel pager;
        pager.pageIndex = c.from;
        pager.pageCount = c.pageCount;
        applyPageChange(pager, c.code);
        EXPECT_EQ(pager.pageIndex, c.to);
    }
}

TEST(OrgRequestBodies, KeepTheServersKeyOrder)
{
    DeviceModel device = DeviceModel::fromMap(jsonOf(R"({"id": 9, "deviceNumber": "SN", "managerUserId": 5,
        "managers": [{"id": 5, "userName": "u", "password": "never-read-back"}]})"));
    const auto post = DevicePostModel::fromDevice(device).toMap();
    EXPECT_EQ(keysOf(post),
              (std::vector<std::string>{
                  "wardId", "id", "deviceNumber", "displayName", "managerUserId", "patientId", "managers"}));
    EXPECT_EQ(post["wardId"], 0); // a device without a ward
    // A missing patient is sent as null, while a missing ward is sent as 0.
    EXPECT_TRUE(post["patientId"].is_null());
    // A manager in the device body has 19 keys, as many as UserModel::toMap writes, whereas the
    // room body below cuts a manager down to four.
    EXPECT_EQ(post["managers"][0].size(), 19u);

    // The 0 and the two blank texts must not be left out: all five keys are written whatever their
    // values.
    const auto setRoom = SetDeviceRoomModel{1, 2, 0, QString(), QString()}.toMap();
    EXPECT_EQ(keysOf(setRoom), (std::vector<std::string>{"deviceId", "roomId", "patientId", "bedNumber", "remark"}));

    // The manager has a wardName so that the check below can show it is dropped from the save
    // body.
    const RoomModel room = RoomModel::fromMap(jsonOf(R"({"id": 3, "wardId": 2, "roomNumber": "301", "bedCount": 4,
        "managers": [{"id": 5, "userName": "u", "phoneNumber": "1", "nickName": "n", "wardName": "w"}]})"));
    const auto save = RoomSaveModel::fromRoom(room).toMap();
    EXPECT_EQ(keysOf(save), (std::vector<std::string>{"wardId", "id", "roomNumber", "bedCount", "managers"}));
    EXPECT_EQ(keysOf(save["managers"][0]), (std::vector<std::string>{"id", "userName", "phoneNumber", "nickName"}));
    // Comparing the whole text also pins the values and the compact form without spaces, which the
    // key lists do not cover.
    EXPECT_EQ(
        RoomSaveModel::fromRoom(room).toJson(),
        QStringLiteral(
            R"({"wardId":2,"id":3,"roomNumber":"301","bedCount":4,"managers":[{"id":5,"userName":"u","phoneNumber":"1","nickName":"n"}]})"));
}

TEST(UserModel, ReadsStrictlyAndCopiesWithoutWardName)
{
    // Strictness reaches the nested lists: a role given as bare text or a room id of 1.5 stops the
    // whole user.
    EXPECT_ANY_THROW((void)UserModel::fromMap(jsonOf(R"({"wardId": "2"})")));
    EXPECT_ANY_THROW((void)UserModel::fromMap(jsonOf(R"({"roles": ["Admin"]})")));
    EXPECT_ANY_THROW((void)UserModel::fromMap(jsonOf(R"({"rooms": [{"id": 1.5}]})")));

    const UserModel u = UserModel::fromMap(jsonOf(R"({"id": 5, "isChecked": true, "wardName": "一病区",
        "isLocked": "true", "lockoutEndAt": null, "roles": [{"id": 1, "roleName": "Admin"}],
        "devices": [{"id": 9, "managers": [{"id": 6}]}]})"));
    // isLocked came as the text "true", which does not count as true and raises no error.
    EXPECT_FALSE(u.isLocked);
    EXPECT_EQ(u.lockoutEndAt, std::nullopt);
    ASSERT_EQ(u.devices.size(), 1u);
    // Goes from user 5 to device 9 to that device's manager 6. A user can hold devices and a
    // device can hold users, so reading has to recurse through both.
    EXPECT_EQ(u.devices[0].managers[0].id, 6);
    const auto map = u.toMap();
    EXPECT_EQ(keysOf(map),
              (std::vector<std::string>{"isChecked",
                                        "id",
                                        "wardId",
                                        "wardName",
                                        "userName",
                                        "phoneNumber",
                                        "nickName",
                                        "status",
                                        "failedLoginCount",
                                        "lastFailedLoginAt",
                                        "lockoutEndAt",
                                        "isLocked",
                                        "createTime",
                                        "updateTime",
                                        "password",
                                        "deleteTime",
                                        "roles",
                                        "rooms",
                                        "devices"}));
    // The input has no password, yet the key is still written, with null.
    EXPECT_TRUE(map["password"].is_null());

    // A plain copy clears the check mark and the ward name and keeps the id and the roles.
    const UserModel copy = u.copyWith();
    EXPECT_FALSE(copy.isChecked);
    EXPECT_TRUE(copy.wardName.isEmpty());
    EXPECT_EQ(copy.id, 5);
    EXPECT_EQ(copy.roles.size(), 1u);
}

} // namespace
} // namespace qv
