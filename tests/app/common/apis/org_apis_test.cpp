/*
 * Checks how the home screen's rooms and devices are loaded, and what the device, room, ward,
 * patient, user and role calls send and return. The home load asks the current-ward source first;
 * if that is unusable, a user with a ward gets the room and device lists completed by a patient
 * search, and a user without one gets the combined source. Tests put the user into m_profile, set
 * replies with answer() and then read the recorded requests. Lists turn failures into empty
 * results, while saves and deletes pass them to the caller.
 */
#include "api_test_fixture.h"
#include "common/apis/device_api.h"
#include "common/apis/main_api.h"
#include "common/apis/patient_api.h"
#include "common/apis/role_admin_api.h"
#include "common/apis/room_api.h"
#include "common/apis/user_admin_api.h"
#include "common/apis/ward_api.h"
#include "test_support.h"
#include "toolkit/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;
using test::FakeRequest;
using test::FakeWardData;

class OrgApiTest : public test::WardApiFixture
{
protected:
    // Builds a fresh profile, so no role or ward is left over from an earlier call. It changes
    // only m_profile and signs nobody in; a test has to hand the profile or its ward to the call
    // itself. A ward id of 0 stands for a user without a ward.
    void actAs(std::int64_t wardId, const QString& role)
    {
        UserLoginResponseEntity profile;
        profile.nickName = QStringLiteral("测试用户");
        profile.wardId = wardId;
        profile.roles = {role};
        m_profile = profile;
    }

    // The signed-in user the home is loaded for.
    UserLoginResponseEntity m_profile;
};

// Keeps order and duplicates, so comparing the result with a list also checks the order of the
// items.
template <typename T>
QList<std::int64_t> idsOf(const std::vector<T>& items)
{
    QList<std::int64_t> ids;
    for (const T& item : items) {
        ids << item.id;
    }
    return ids;
}

TEST_F(OrgApiTest, HomeOfAWardUserComesFromTheCurrentWardSourceNarrowedToTheWard)
{
    actAs(FakeWardData::cardiologyWardId, QStringLiteral("Nurse"));
    const RoomsAndDevices home = test::await(MainAPI::getRoomsAndDevices(m_profile));

    EXPECT_EQ(idsOf(home.rooms), QList<std::int64_t>({301, 302, 303}));
    EXPECT_EQ(idsOf(home.devices), QList<std::int64_t>({1, 2, 3, 4, 5}));
    // An assertion rather than an expectation, because the next line reads through the optional
    // patient and must not run when it is empty.
    ASSERT_TRUE(home.devices[0].patient);
    EXPECT_EQ(home.devices[0].patient->name, QStringLiteral("张伟"));
    // One request is enough for the home, and it names ward 3 in the query.
    const QList<FakeRequest> asked = requestsTo(QStringLiteral("/Main/getCurrentWardRoomsAndDevices"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].query, (QList<QPair<QString, QString>>{{QStringLiteral("wardId"), QStringLiteral("3")}}));
    EXPECT_TRUE(requestsTo(QStringLiteral("/Patient/search")).isEmpty()); // no completion on this path
}

TEST_F(OrgApiTest, SuperAdminAsksWithoutWardAndKeepsEverything)
{
    // The profile has the same ward as the nurse above, so the role alone makes the difference: no
    // ward in the query and no narrowing of the reply.
    actAs(FakeWardData::cardiologyWardId, QStringLiteral("SuperAdmin"));
    const RoomsAndDevices home = test::await(MainAPI::getRoomsAndDevices(m_profile));

    EXPECT_EQ(home.rooms.size(), 5u);
    EXPECT_EQ(home.devices.size(), 7u);
    EXPECT_TRUE(requestsTo(QStringLiteral("/Main/getCurrentWardRoomsAndDevices"))[0].query.isEmpty());
}

TEST_F(OrgApiTest, WardScopeKeepsDevicesStandingInTheWardsRooms)
{
    const Json room301 = {{"id", 301}, {"wardId", 3}, {"roomNumber", "301"}};
    const Json room501 = {{"id", 501}, {"wardId", 5}, {"roomNumber", "501"}};
    // A device stays if its own ward matches or if the room it stands in belongs to the ward; one
    // match is enough.
    const Json devices = Json::array({
        {{"id", 11}, {"wardId", 5}, {"roomId", 301}}, // another ward's device in a ward room
        {{"id", 12}, {"wardId", 5}, {"roomId", 501}},
        {{"id", 13}, {"room", room301}}, // known only through its nested room
        {{"id", 14}, {"wardId", 3}},
        {{"id", 15}},
    });
    answer("GET",
           "/Main/getCurrentWardRoomsAndDevices",
           FakeReply::json(200, {{"code", 0}, {"data", {{"rooms", {room301, room501}}, {"devices", devices}}}}));
    // An Admin is narrowed to the ward like a nurse; the exemption tested above is for SuperAdmin.
    actAs(3, QStringLiteral("Admin"));

    const RoomsAndDevices home = test::await(MainAPI::getRoomsAndDevices(m_profile));
    EXPECT_EQ(idsOf(home.rooms), QList<std::int64_t>({301}));
    // For ward 3, device 11 stays through room 301, 13 through its nested room and 14 through its
    // own ward id without any room. Device 12 points to ward 5 twice, and 15 points nowhere.
    EXPECT_EQ(idsOf(home.devices), QList<std::int64_t>({11, 13, 14}));
}

TEST_F(OrgApiTest, MissingCurrentWardSourceFallsBackToTheWardListsAndCompletesPatients)
{
    struct Case
    {
        const char* name;
        FakeReply currentWard;
    };

    // Each reply makes the current-ward source unusable in another way: a failed status, a code
    // that is text and not a number, a missing list, and a device whose roomId is text. One
    // unreadable device is enough to reject the whole reply. The rooms are empty or absent
    // throughout, so rooms found in the result can only come from the fallback.
    const std::vector<Case> cases = {
        {"older server answers 404", FakeReply::json(404, {{"code", 404}, {"message", "Not Found"}})},
        {"code as text",
         FakeReply::json(200, {{"code", "0"}, {"data", {{"rooms", Json::array()}, {"devices", Json::array()}}}})},
        {"devices missing", FakeReply::json(200, {{"code", 0}, {"data", {{"rooms", Json::array()}}}})},
        {"broken device",
         FakeReply::json(200, {{"code", 0}, {"data", {{"rooms", Json::array()}, {"devices", {{{"roomId", "301"}}}}}}})},
    };
    actAs(FakeWardData::cardiologyWardId, QStringLiteral("Nurse"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the requests of the previous case out of the lookups by index further down.
        m_backend.clearRequests();
        answer("GET", "/Main/getCurrentWardRoomsAndDevices", c.currentWard);

        const RoomsAndDevices home = test::await(MainAPI::getRoomsAndDevices(m_profile));
        EXPECT_EQ(idsOf(home.rooms), QList<std::int64_t>({301, 302, 303}));
        // Stops the test on a wrong list, since the lines below index devices 0 to 3 and 4
        // directly.
        ASSERT_EQ(idsOf(home.devices), QList<std::int64_t>({1, 2, 3, 4, 5}));
        // The device list carries no patients: device 1 finds its patient by its id, device 4
        // only by its SN; device 3 has none and device 5 stands in no room.
        ASSERT_TRUE(home.devices[0].patient);
        EXPECT_EQ(home.devices[0].patient->name, QStringLiteral("张伟"));
        ASSERT_TRUE(home.devices[3].patient);
        EXPECT_EQ(home.devices[3].patient->name, QStringLiteral("刘洋"));
        // The completed device gets the patient's id as well as the patient, so both fields agree.
        EXPECT_EQ(home.devices[3].patientId, 1004);
        EXPECT_FALSE(home.devices[2].patient);
        EXPECT_FALSE(home.devices[4].patient);

        // value(0) yields an empty request when none was made, so a missing request shows up as
        // failed expectations and not as an out-of-range access.
        const FakeRequest rooms = requestsTo(QStringLiteral("/Room/list")).value(0);
        EXPECT_EQ(rooms.queryValue(QStringLiteral("wardid")), QStringLiteral("3"));
        EXPECT_EQ(rooms.queryValue(QStringLiteral("pageSize")), QStringLiteral("1000"));
        const Json patientSearch = requestsTo(QStringLiteral("/Patient/search")).value(0).json;
        // The patients are fetched in one search for the whole ward, with the same page size of
        // 1000 as the rooms.
        EXPECT_EQ(patientSearch.value("wardId", 0), 3);
        EXPECT_EQ(patientSearch.value("pageSize", 0), 1000);
        EXPECT_TRUE(requestsTo(QStringLiteral("/Main/getRoomsAndDevices")).isEmpty());
    }
    // Falling back is silent: not even the 404 may reach the user as an error.
    EXPECT_TRUE(toasts().isEmpty());
}

TEST_F(OrgApiTest, CombinedSourceServesUsersWithoutWardAndPassesItsFailure)
{
    // Without a ward there is nothing to ask the ward lists for, so the refusal set below must
    // lead to the combined source.
    actAs(0, QStringLiteral("Nurse"));
    answer("GET", "/Main/getCurrentWardRoomsAndDevices", FakeReply::json(200, {{"code", 1}, {"message", "无权限"}}));
    const RoomsAndDevices all = test::await(MainAPI::getRoomsAndDevices(m_profile));
    EXPECT_EQ(all.rooms.size(), 5u);
    EXPECT_EQ(all.devices.size(), 7u);
    EXPECT_TRUE(requestsTo(QStringLiteral("/Room/list")).isEmpty());

    // A refusal by code gives an empty home and no exception. The current-ward source still
    // refuses, so this reply is reached.
    answer("GET", "/Main/getRoomsAndDevices", FakeReply::json(200, {{"code", 7}}));
    const RoomsAndDevices refused = test::await(MainAPI::getRoomsAndDevices(m_profile));
    EXPECT_TRUE(refused.rooms.empty());
    EXPECT_TRUE(refused.devices.empty());

    // Code 0 with the devices missing. The current-ward source falls back on such a reply, but
    // nothing comes after the combined source, so here it is thrown.
    answer(
        "GET", "/Main/getRoomsAndDevices", FakeReply::json(200, {{"code", 0}, {"data", {{"rooms", Json::array()}}}}));
    EXPECT_THROW(test::await(MainAPI::getRoomsAndDevices(m_profile)), HttpFailure);
    // The full list is compared, so the two refusals before it, one of them with a message, raised
    // no toast.
    EXPECT_EQ(toasts(), QStringList({QStringLiteral("error: ") + unusableReplyMessage()}));

    answer("GET", "/Main/getRoomsAndDevices", tooLate(FakeReply::json(200, {{"code", 0}})));
    EXPECT_THROW(test::await(MainAPI::getRoomsAndDevices(m_profile)), HttpFailure);
}

// Works on assignWardPatients alone, without fixture or backend; the vector is changed in place.
TEST(WardPatientHydration, PrefersTheDeviceIdAndKeepsAPatientAlreadyThere)
{
    // Patient 1 is tied to device 21 by id but carries another serial, which sets the two keys
    // against each other. A deviceId of 0 means no device, leaving only the serial to match.
    const Json patients = Json::array({
        {{"id", 1}, {"name", "甲"}, {"deviceId", 21}, {"deviceNumber", "SN-B"}},
        {{"id", 2}, {"name", "乙"}, {"deviceId", 0}, {"deviceNumber", "SN-A"}},
        {{"id", 3}, {"name", "丙"}, {"deviceId", 0}, {"deviceNumber", " SN-A "}}, // a later patient wins the key
        {{"id", 0}, {"name", "无编号"}, {"deviceId", 23}},                        // no id: never assigned
    });
    // A roomId of 0 means that the device stands in no room.
    const auto device = [](std::int64_t id, std::int64_t roomId, const char* sn) {
        DeviceModel d;
        d.id = id;
        d.roomId = roomId;
        d.deviceNumber = QString::fromLatin1(sn);
        return d;
    };
    std::vector<DeviceModel> devices = {
        device(21, 1, "SN-A"), device(22, 1, " SN-A"), device(23, 1, ""), device(24, 0, "SN-A"), device(25, 1, "")};
    // The patient is set but patientId is left alone, so the last check can show that the id is
    // taken over from the patient.
    devices[4].patient = PatientModel();
    devices[4].patient->id = 9;
    devices[4].patient->name = QStringLiteral("丁");
    std::vector<PatientModel> parsed;
    for (const Json& p : patients) {
        parsed.push_back(PatientModel::fromMap(p));
    }

    assignWardPatients(devices, parsed);
    // Device 21 has serial SN-A, which patients 2 and 3 carry, yet patient 1 wins by device id.
    EXPECT_EQ(devices[0].patientId, 1);
    // No patient names device 22, so its serial decides. The blanks around SN-A are trimmed on
    // both sides, and patient 3 has replaced patient 2 under that key.
    EXPECT_EQ(devices[1].patientId, 3);
    // The only patient for device 23 has id 0, and an empty serial matches nobody.
    EXPECT_FALSE(devices[2].patient);
    EXPECT_FALSE(devices[3].patient); // stands in no room
    EXPECT_EQ(devices[4].patient->name, QStringLiteral("丁"));
    EXPECT_EQ(devices[4].patientId, 9);
}

TEST_F(OrgApiTest, ListsAreEmptyOnRefusalTextCodeOrFailedRequest)
{
    // One list call together with the endpoint whose reply is to be replaced. The count runs the
    // call anew each time and returns the number of items, which lets calls with different result
    // types share one loop.
    struct Operation
    {
        const char* name;
        const char* method;
        const char* path;
        std::function<std::size_t()> count;
    };

    actAs(FakeWardData::cardiologyWardId, QStringLiteral("Admin"));
    // The lambdas run only when called, so each sees the reply set just before. Those that capture
    // this read the ward from m_profile, which has to be filled by then.
    const std::vector<Operation> operations = {
        {"devices", "GET", "/Device/list", [] { return test::await(DeviceAPI::list(0, 10, 3)).list.size(); }},
        {"available devices",
         "GET",
         "/Device/listAvailable",
         [this] { return test::await(DeviceAPI::listAvailable(m_profile.wardId)).size(); }},
        {"rooms", "GET", "/Room/list", [] { return test::await(RoomAPI::list(0, 10)).list.size(); }},
        {"available rooms",
         "GET",
         "/Room/listAvailable",
         [this] { return test::await(RoomAPI::listAvailable(m_profile.wardId)).size(); }},
        {"wards", "GET", "/Ward/list", [] { return test::await(WardAPI::list({})).size(); }},
        {"all wards", "GET", "/Ward/listall", [] { return test::await(WardAPI::listAll({})).size(); }},
        {"patients",
         "POST",
         "/Patient/search",
         [] { return test::await(PatientAPI::list(3, {}, {}, 0, 0, 10)).list.size(); }},
        {"unset patients",
         "POST",
         "/Patient/search-unset",
         [] { return test::await(PatientAPI::getUnsetPatients({}, 0, 10, 3)).list.size(); }},
        {"users",
         "POST",
         "/UserAdmin/search",
         [] { return test::await(UserAdminAPI::list(0, {}, {}, 0, 0)).list.size(); }},
        {"all users", "GET", "/UserAdmin/userlist", [] { return test::await(UserAdminAPI::getAllUserList()).size(); }},
        {"roles", "GET", "/RoleAdmin/list", [] { return test::await(RoleAdminAPI::list()).size(); }},
    };
    // The answer itself would be accepted. It fails only because its 1200 ms exceed the receive
    // limit of 300 ms set in the loop.
    const FakeReply late = FakeReply::json(200, {{"code", 0}}).delayedBy(std::chrono::milliseconds(1200));
    // The reply with the code as text carries an item, so a count of 0 shows that the reply was
    // refused and not merely empty.
    const std::vector<std::pair<const char*, FakeReply>> failures = {
        {"non-zero code", FakeReply::json(200, {{"code", 500}, {"data", Json::array()}})},
        {"code as text", FakeReply::json(200, {{"code", "0"}, {"data", Json::array({{{"id", 1}}})}})},
        {"data of the wrong shape", FakeReply::json(200, {{"code", 0}, {"data", "列表"}})},
        {"refused status", FakeReply::json(500, {{"code", 500}, {"message", "服务器内部错误"}})},
        {"answer after the receive time-out", late},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        patientAgain();
        // Has to come before the failures, while the default reply is still in place. A list that
        // was empty from the start would make the zero counts below meaningless.
        EXPECT_GT(op.count(), 0u);
        for (const auto& [why, reply] : failures) {
            SCOPED_TRACE(why);
            answer(op.method, op.path, reply);
            m_http->setReceiveTimeout(std::chrono::milliseconds(300));
            EXPECT_EQ(op.count(), 0u);
        }
    }
    EXPECT_TRUE(toasts().contains(QStringLiteral("error: 服务器内部错误")));
}

TEST_F(OrgApiTest, ListRequestsCarryTheServersKeysInOrder)
{
    actAs(FakeWardData::respiratoryWardId, QStringLiteral("Nurse"));
    using Query = QList<QPair<QString, QString>>;
    // Builds the expected query as an ordered list, so a changed order of parameters fails too.
    // Names are plain Latin-1, while values go through UTF-8 because some are Chinese.
    const auto q = [](std::initializer_list<std::pair<const char*, const char*>> items) {
        Query query;
        for (const auto& [name, value] : items) {
            query.append({QString::fromLatin1(name), QString::fromUtf8(value)});
        }
        return query;
    };

    (void)test::await(DeviceAPI::list(2, 20, 5, {QStringLiteral("QV 24"), QString(), 501, 0}));
    // Once search fields are passed, all four are sent: the null display name as empty text and
    // the manager id as 0. They come before the paging keys and the ward.
    EXPECT_EQ(lastRequest().query,
              q({{"devicenumber", "QV 24"},
                 {"displayname", ""},
                 {"roomid", "501"},
                 {"manageruserid", "0"},
                 {"pageIndex", "2"},
                 {"pageSize", "20"},
                 {"wardId", "5"}}));
    (void)test::await(
        RoomAPI::list(0, 10, {.roomCode = QStringLiteral("50"), .searchUserId = 0, .searchWardId = 5, .wardId = 3}));
    // Two keys differ only in case: wardId is the scope the list is asked for, here 3, and wardid
    // the ward searched for, here 5. Merging them would lose one of the values.
    EXPECT_EQ(lastRequest().query,
              q({{"wardId", "3"},
                 {"roomcode", "50"},
                 {"wardid", "5"},
                 {"userid", "0"},
                 {"pageIndex", "0"},
                 {"pageSize", "10"}}));
    (void)test::await(DeviceAPI::listAvailable(m_profile.wardId));
    EXPECT_EQ(lastRequest().query, q({{"wardid", "5"}}));
    (void)test::await(WardAPI::listAll(QStringLiteral("内科")));
    EXPECT_EQ(lastRequest().query, q({{"name", "内科"}}));

    (void)test::await(PatientAPI::list(5,
                                       QStringLiteral("ZY"),
                                       QStringLiteral("陈"),
                                       2,
                                       0,
                                       10,
                                       {.birthDay = QStringLiteral(" 1966-09-18 "), .orderByLatestExperiment = true}));
    // The birthday is trimmed, and an age of 0 is sent as it is. The key spellings belong to the
    // expected body, so renaming one breaks this comparison.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"wardId":5,"patientNumber":"ZY","patientName":"陈","gender":2,"age":0,"birthDay":"1966-09-18",)"
              R"("pageIndex":0,"pageSize":10,"nameNuberKey":"","orderByLatestExperiment":true})");
    const auto page = test::await(
        PatientAPI::list(5, {}, {}, 0, 0, 10, {.birthDay = QStringLiteral("   "), .orderByLatestExperiment = false}));
    // A birthday of blanks is dropped with its key, unlike the empty patient number and name,
    // which are still strings to send.
    EXPECT_FALSE(lastRequest().json.contains("birthDay"));
    EXPECT_EQ(page.total, 2);
    (void)test::await(PatientAPI::getUnsetPatients(QStringLiteral("ZY"), 1, 5, 5));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"patientNumber":"ZY","wardId":5,"pageIndex":1,"pageSize":5})");
    (void)test::await(UserAdminAPI::list(5, QStringLiteral("hxk"), QStringLiteral("钱"), 1, 3));
    // The caller gives no phone number and no page size; the call fills in empty text and 100. The
    // third argument is the nickname, followed by status and page index.
    EXPECT_EQ(
        json::dump(lastRequest().json),
        R"({"wardId":5,"userName":"hxk","phoneNumber":"","nickName":"钱","status":1,"pageIndex":3,"pageSize":100})");
}

TEST_F(OrgApiTest, SavesSendTheirBodiesAndReturnTheReply)
{
    RoomModel room;
    room.id = 302;
    room.wardId = 3;
    room.roomNumber = QStringLiteral("302");
    // Differs from the room number on purpose, to show which of the two is sent.
    room.roomName = QStringLiteral("心内科二号病房");
    room.bedCount = 3;
    UserModel manager;
    manager.id = 2;
    manager.userName = QStringLiteral("xnk_admin");
    manager.nickName = QStringLiteral("周主任");
    room.managers = {manager};
    const Json reply = test::await(RoomAPI::save(room));
    EXPECT_EQ(reply.value("code", -1), 0);
    // The body's roomName repeats the room number 302, not the model's own name. Managers are
    // written with four fields each, the unset phone number as empty text.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"wardId":3,"id":302,"roomNumber":"302","bedCount":3,"managers":[{"id":2,"userName":"xnk_admin",)"
              R"("phoneNumber":"","nickName":"周主任"}],"roomName":"302"})");

    UserModel user;
    // An id of 0 marks a user that does not exist yet.
    user.id = 0;
    user.userName = QStringLiteral("new_nurse");
    user.nickName = QStringLiteral("新护士");
    user.password = QStringLiteral("Init@2024");
    user.status = 1;
    user.roles = {UserRoleModel{3, QStringLiteral("Nurse")}};
    (void)test::await(UserAdminAPI::saveUser(user));
    // The ward was never set and is sent as an explicit null; the key is not left out as it is for
    // optional search fields.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"id":0,"wardId":null,"userName":"new_nurse","nickName":"新护士","password":"Init@2024","status":1,)"
              R"("roles":[{"id":3,"roleName":"Nurse"}]})");

    (void)test::await(MainAPI::removeFromRoom(301, 2));
    // Removal uses the same body shape as binding, with patient 0 and empty bed and remark. The
    // arguments come as room, then device.
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"deviceId":2,"roomId":301,"patientId":0,"bedNumber":"","remark":""})");
    // Here the device comes first and the room second, the reverse of removeFromRoom. Both are
    // plain numbers, so a mix-up would still compile.
    const Json bound =
        test::await(MainAPI::setDevicePatientToRoom(5, 302, 1003, QStringLiteral("3"), QStringLiteral("新入院")));
    EXPECT_EQ(json::dump(lastRequest().json),
              R"({"deviceId":5,"roomId":302,"patientId":1003,"bedNumber":"3","remark":"新入院"})");
    // The reply's data is a full device with its new patient, so a caller can read the binding
    // from it without another request.
    EXPECT_EQ(DeviceModel::fromMap(bound.at("data")).patient->name, QStringLiteral("李娜"));

    (void)test::await(UserAdminAPI::unlock(6));
    EXPECT_EQ(lastRequest().path, QStringLiteral("/UserAdmin/unlock/6"));
    EXPECT_TRUE(lastRequest().json.empty()); // no body of our own
    (void)test::await(PatientAPI::unbindDevice(1001));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"patientId":1001})");
    (void)test::await(WardAPI::save(0, QStringLiteral("神经内科")));
    EXPECT_EQ(json::dump(lastRequest().json), R"({"id":0,"name":"神经内科"})");
}

TEST_F(OrgApiTest, DeviceDeleteNamesTheFirstIdAndRefusesAnEmptyListLocally)
{
    // Drops whatever was recorded before, so the check for no requests speaks only of the delete
    // below.
    m_backend.clearRequests();
    // The empty list is answered on the client with a reply in the server's own form, so callers
    // can treat it like any other refusal.
    const Json refused = test::await(DeviceAPI::delete_({}));
    EXPECT_EQ(json::dump(refused), R"({"code":400,"message":"未提供要删除的设备ID"})");
    EXPECT_TRUE(m_backend.requests().isEmpty());

    (void)test::await(DeviceAPI::delete_({7, 9}));
    const FakeRequest request = lastRequest();
    EXPECT_EQ(request.method, QStringLiteral("DELETE"));
    EXPECT_EQ(request.path, QStringLiteral("/Device/delete/7"));
    // The path has room for one id and takes the first, 7. The whole list travels twice, as a
    // repeated ids parameter and as the body, and the two must agree.
    EXPECT_EQ(request.query,
              (QList<QPair<QString, QString>>{{QStringLiteral("ids"), QStringLiteral("7")},
                                              {QStringLiteral("ids"), QStringLiteral("9")}}));
    EXPECT_EQ(json::dump(request.json), "[7,9]");
}

TEST_F(OrgApiTest, ActionFailuresReachTheCaller)
{
    // A refusal in the body is not an exception: the caller gets the reply and can show its
    // message.
    answer("POST", "/Room/delete", FakeReply::json(200, {{"code", 1}, {"message", "房间下仍有设备"}}));
    EXPECT_EQ(test::await(RoomAPI::delete_({301})).value("message", ""), "房间下仍有设备");

    answer("POST", "/Patient/delete", tooLate(FakeReply::json(200, {{"code", 0}})));
    EXPECT_THROW(test::await(PatientAPI::delete_({1003})), HttpFailure);
    // A time-out and a refused status both throw, so an action's caller has to handle two ways of
    // failing, while the list calls above have just the empty result.
    answer("POST", "/UserAdmin/reset-password/{id}", FakeReply::json(403, {{"message", "无权操作"}}));
    EXPECT_THROW(test::await(UserAdminAPI::resetPassword(3)), HttpFailure);
}

} // namespace
} // namespace qv
