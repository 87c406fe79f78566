// What a Bluetooth recording carries and how the emergency page is left: the signed-in user's
// room, bed and patient from the home or the fake back-end, the audit of emergency recordings and
// the exit of the emergency page.

#include "api_test_fixture.h"
#include "common/entities/device/start_end_mqtt.h"
#include "common/services/emergency_audit_service.h"
#include "common/store/user_store.h"
#include "common/utils/input_validators.h"
#include "global/global.h"
#include "pages/bluetooth_preview/bluetooth_preview_controller.h"
#include "pages/main/main_controller.h"
#include "registered_storage.h"
#include "test_support.h"
#include "toolkit/detach.h"
#include "toolkit/json.h"
#include "toolkit/service_registry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv {
namespace {

using json::Json;
using test::FakeReply;

// The SN travels only inside the advertised name, so bio("QV2401000101") is called
// "bio_QV2401000101" and an empty SN leaves just "bio_". Calls that leave out the address share
// one, which makes them the same device to the controller's set of resolving addresses. A test
// that needs two devices at once must pass a second address.
BluetoothProvisioningDevice bio(const QString& sn, const QString& address = QStringLiteral("C0:FF:EE:00:00:01"))
{
    return BluetoothProvisioningDevice{.address = address, .name = QStringLiteral("bio_") + sn};
}

// Signs in a nurse of the cardiology ward and resolves contexts through an authenticated
// controller. A test can replace the profile or register a home controller before it calls
// resolve().
class RecordingContextTest : public test::WardApiFixture
{
protected:
    // Members are built before this body runs, so the controller exists before the profile is
    // registered here, and the user it resolves for is the one in the store when resolve() is
    // called.
    RecordingContextTest()
    {
        UserLoginResponseEntity profile;
        profile.wardId = test::FakeWardData::cardiologyWardId;
        profile.roles = {QStringLiteral("Nurse")};
        registry().put(std::make_shared<UserStore>(), {}, true).profile.set(profile);
    }

    // Only one test registers a home controller, but it is removed after each of them. A home left
    // in the registry would supply its own room and patient to the next test instead of the fake
    // server's.
    ~RecordingContextTest() override
    {
        registry().remove<MainController>({}, true);
    }

    // Waits until the answer is there, so a caller sees the controller after the request has
    // ended. Overlapping requests have to be started with detach instead.
    BluetoothRecordingContextResolution resolve(const QString& sn)
    {
        return test::await(m_controller.resolveAuthenticatedRecordingContext(bio(sn)));
    }

    test::RegisteredStorage m_storage;
    BluetoothPreviewController m_controller{BluetoothPreviewEntryMode::authenticated};
};

TEST_F(RecordingContextTest, TheServersRoomsAndPatientsGiveTheContextOrItsMessage)
{
    struct Case
    {
        const char* sn;
        // An empty message stands for success: the case then expects a context, and any other
        // message expects none.
        QString message;
    };

    const std::vector<Case> cases = {
        {"", QStringLiteral("尚未读取到设备 SN，请等待设备信息后重试")},
        {"QV2401000201", QStringLiteral("当前设备不在账号可访问范围内")}, // another ward's device
        {"QV2401000105", QStringLiteral("请先在主页为该设备绑定房间和病人后再开始记录")},
        {"QV2401000103", QStringLiteral("请先在主页为该设备绑定有效病人后再开始记录")},
        {"qv2401000101", QString()}, // SNs compare without case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sn);
        const auto answer = resolve(QString::fromLatin1(c.sn));
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.context.has_value(), c.message.isEmpty());
        // The address must be released after refusals as well as after success. All cases share
        // one address, so an entry left behind would have the next case answered as a request
        // still in progress.
        EXPECT_TRUE(m_controller.state().resolvingContextAddresses.get().empty());
    }
    // The metadata flattens room, device and patient into one record. The room appears twice, as
    // the text "301" and as the integer id 301.
    const EcgPreviewRecordingMetadata metadata = resolve(QStringLiteral("QV2401000101")).context->toMetadata();
    EXPECT_EQ(metadata.roomNo, QStringLiteral("301"));
    EXPECT_EQ(metadata.roomId, 301);
    EXPECT_EQ(metadata.wardId, 3);
    EXPECT_EQ(metadata.bedNumber, QStringLiteral("1"));
    EXPECT_EQ(metadata.patientId, 1001);
    EXPECT_EQ(metadata.patientNumber, QStringLiteral("ZY2025030101"));
    EXPECT_EQ(metadata.patientName, QStringLiteral("张伟"));
    EXPECT_EQ(metadata.gender, 1);
    EXPECT_EQ(metadata.birthDay, QStringLiteral("1958-04-12"));
}

TEST_F(RecordingContextTest, InvalidNumbersAndServerFailuresAreRefused)
{
    // The numbers are checked as the home and the server hold them.
    const auto placed = [](const char* roomNumber, const char* patientNumber) {
        // Builds one room and one device joined by room id 391, and asks the resolving function
        // directly, without controller or server. Only the two numbers vary, so a refusal can come
        // only from them. The SN is asked for in lower case with spaces around it and must still
        // find QV2401000901.
        RoomModel room;
        room.id = 391;
        room.wardId = 3;
        room.roomNumber = QString::fromUtf8(roomNumber);
        DeviceModel device;
        device.deviceNumber = QStringLiteral("QV2401000901");
        device.roomId = 391;
        PatientModel patient;
        patient.id = 9001;
        patient.patientNumber = QString::fromUtf8(patientNumber);
        device.patient = patient;
        return resolveRecordingContextFromData(QStringLiteral(" qv2401000901 "), {device}, {room});
    };
    // The expected text comes from the validator itself, so a reworded message needs no change
    // here. Dereferencing it relies on the validator rejecting that same input.
    EXPECT_EQ(placed("391", "ZY 01").message, *duValidatePatientNumber(QStringLiteral("ZY 01")));
    EXPECT_EQ(placed("3_91", "ZY01").message, *duValidateRoomNumber(QStringLiteral("3_91")));
    EXPECT_EQ(placed("", "ZY01").message, *duValidateRoomNumber(QString()));
    // With both numbers valid the same room and device give a context, which shows that nothing
    // else in them caused the refusals above.
    EXPECT_TRUE(placed("391", "ZY01").context);

    // A user without a ward reaches the combined source, whose failure is the caller's.
    UserLoginResponseEntity admin;
    admin.roles = {QStringLiteral("SuperAdmin")};
    // Replaces the nurse's profile from the fixture; this one has no ward id set.
    registry().find<UserStore>().profile.set(admin);
    m_refusing = true;
    // The failed request comes back as a message in the answer, not as an exception, and the
    // address is released on this path too.
    EXPECT_EQ(resolve(QStringLiteral("QV2401000101")).message, QStringLiteral("加载房间和病人信息失败，请稍后重试"));
    EXPECT_TRUE(m_controller.state().resolvingContextAddresses.get().empty());
}

TEST_F(RecordingContextTest, OneRequestPerDeviceAtATimeAndNoneInEmergencyMode)
{
    // The first request waits for the server; a second one for the same device meanwhile is refused.
    std::optional<BluetoothRecordingContextResolution> first;
    // The coroutine gets the controller and the output pointer as parameters because parameters
    // are copied into its frame. Captures would live in the temporary lambda object, which is gone
    // by the time the coroutine resumes.
    detach([](BluetoothPreviewController& controller, auto* out) -> QCoro::Task<> {
        *out = co_await controller.resolveAuthenticatedRecordingContext(bio(QStringLiteral("QV2401000101")));
    }(m_controller, &first));
    // A detached coroutine runs straight on to its first suspension, so the address is already
    // marked here although the server has not answered.
    EXPECT_TRUE(m_controller.state().resolvingContextAddresses.get().contains(QStringLiteral("C0:FF:EE:00:00:01")));
    EXPECT_EQ(resolve(QStringLiteral("QV2401000101")).message, QStringLiteral("正在加载记录信息，请稍候"));
    // The block is per address, not per controller: a second address gets its context while the
    // first is marked as resolving.
    const auto other = test::await(m_controller.resolveAuthenticatedRecordingContext(
        bio(QStringLiteral("QV2401000102"), QStringLiteral("C0:FF:EE:00:00:02"))));
    ASSERT_TRUE(other.context) << "another device resolves meanwhile: " << other.message.toStdString();
    EXPECT_EQ(other.context->device.patient->name, QStringLiteral("王芳"));
    // The first request writes through a pointer to a local variable, so it has to finish before
    // the test returns.
    ASSERT_TRUE(test::waitUntil([&] { return first.has_value(); }));
    EXPECT_TRUE(first->context) << first->message.toStdString();

    // The nurse is still signed in here, so it is the controller's entry mode that causes the
    // refusal. The ward options likewise come back as id 0, an empty name and an empty list.
    BluetoothPreviewController emergency{BluetoothPreviewEntryMode::emergency};
    const auto refused =
        test::await(emergency.resolveAuthenticatedRecordingContext(bio(QStringLiteral("QV2401000101"))));
    EXPECT_EQ(refused.message, QStringLiteral("紧急访问模式不使用系统房间和病人信息"));
    const BluetoothRecordingWardOptions options = test::await(emergency.resolveRecordingWardOptions());
    EXPECT_EQ(options.wardId, 0);
    EXPECT_TRUE(options.wardName.isEmpty());
    EXPECT_TRUE(options.wards.empty());
}

TEST_F(RecordingContextTest, TheHomesBindingWinsOverTheServer)
{
    MainController& home = registry().put(std::make_shared<MainController>());
    RoomModel room;
    // Room 777, "A12" and patient "HOME-1" all differ from what the server holds for the same SN
    // (room 301, patient ZY2025030101), so the answer shows which source was used.
    room.id = 777;
    room.wardId = 3;
    room.roomNumber = QStringLiteral("A12");
    DeviceModel device;
    device.deviceNumber = QStringLiteral("QV2401000101");
    device.roomId = 777;
    device.bedNumber = QStringLiteral("5");
    PatientModel patient;
    patient.id = 42;
    patient.patientNumber = QStringLiteral("HOME-1");
    patient.name = QStringLiteral("主页病人");
    device.patient = patient;
    // The device is copied into the room, so its patient and bed must be filled in before this
    // line.
    room.devices = {device};
    home.state().rooms.update([&](std::vector<RoomModel>& rooms) { rooms = {room}; });
    const auto asked = [&] { return requestsTo(QStringLiteral("/Main/getCurrentWardRoomsAndDevices")).size(); };
    // The count is taken after the home is set up and compared as a difference, so requests made
    // earlier do not affect the check.
    const auto before = asked();

    const auto answer = resolve(QStringLiteral("QV2401000101"));
    ASSERT_TRUE(answer.context);
    EXPECT_EQ(answer.context->toMetadata().patientNumber, QStringLiteral("HOME-1"));
    EXPECT_EQ(answer.context->toMetadata().roomNo, QStringLiteral("A12"));
    EXPECT_EQ(asked(), before) << "no server request when the home knows the binding";

    // A device the home does not know still comes from the server.
    EXPECT_EQ(resolve(QStringLiteral("QV2401000102")).context->device.patient->name, QStringLiteral("王芳"));
}

// --- emergency audit and leaving the emergency page ---

class EmergencyPageTest : public ::testing::Test
{
protected:
    // The audit hook asks Global each time it is called, so a test can switch emergency mode
    // midway and the next event follows it. The server logout is replaced by a counter, which lets
    // a test prove that it was not called.
    EmergencyPageTest()
    {
        Global::resetRuntimeStateForTesting();
        EmergencyAuditService::setHooks(EmergencyAuditHooks{
            .isEmergencyMode = [] { return Global::isEmergencyMode(); },
            .clientKey = [] { return QStringLiteral("ward-station"); },
        });
        m_users = &registry().put(std::make_shared<UserStore>(), {}, true);
        m_users->setServerLogout([this]() -> QCoro::Task<> {
            ++m_serverLogouts;
            co_return;
        });
    }

    // The hooks and the emergency flag are global state that outlives the fixture. Both are put
    // back so that the next test starts without them.
    ~EmergencyPageTest() override
    {
        EmergencyAuditService::setHooks({});
        Global::resetRuntimeStateForTesting();
    }

    // Reads the audit queue from storage as it was saved. Before the first event there is no text
    // to parse, so an empty array is returned and size() works at any time.
    [[nodiscard]] Json queued() const
    {
        const QString text = m_storage.service->getString(QStringLiteral("emergency_audit_queue"));
        return text.isEmpty() ? Json::array() : json::parse(toUtf8(text));
    }

    // A controller with navigation calls noted.
    std::unique_ptr<BluetoothPreviewController>
    page(BluetoothPreviewEntryMode mode, std::optional<QString> returnRoute, bool canGoBack)
    {
        // The hooks write into m_navigation instead of changing pages. They capture the fixture,
        // so the controller must not outlive it, while canGoBack is copied because the parameter
        // ends with this call.
        BluetoothPreviewController::NavigationHooks hooks{
            .canGoBack = [canGoBack] { return canGoBack; },
            .goBack = [this] { m_navigation << QStringLiteral("back"); },
            .offAllNamed = [this](const QString& route) { m_navigation << QStringLiteral("offAll ") + route; },
        };
        return std::make_unique<BluetoothPreviewController>(mode, std::move(returnRoute), hooks);
    }

    test::RegisteredStorage m_storage;
    UserStore* m_users = nullptr;
    int m_serverLogouts = 0;
    QStringList m_navigation;
};

TEST_F(EmergencyPageTest, RepliesOfListedDevicesAreAuditedOnlyInEmergencyMode)
{
    const auto controller = page(BluetoothPreviewEntryMode::emergency, std::nullopt, false);
    // Puts the device in the controller's list. A reply is matched against that list by SN, and
    // the audit event takes the Bluetooth name from it.
    controller->handleScannedDevice(bio(QStringLiteral("QV30000001")));
    // The page was opened in emergency entry mode, yet this reply is not audited: Global's mode
    // decides.
    controller->handleStartEnd(StartEndMqtt{.sn = QStringLiteral("QV30000001"), .code = 0, .type = 70});
    EXPECT_TRUE(queued().empty()) << "outside emergency mode nothing is audited";

    Global::enterEmergencyMode();
    // Two of these four replies leave an event. Type 70 with code 0 is a successful start, and
    // type 71 with code 3 a failed stop whose SN is trimmed first. The unlisted SN and type 68
    // leave none.
    controller->handleStartEnd(StartEndMqtt{.sn = QStringLiteral("QV30000001"), .code = 0, .type = 70});
    controller->handleStartEnd(StartEndMqtt{.sn = QStringLiteral(" QV30000001 "), .code = 3, .type = 71});
    controller->handleStartEnd(StartEndMqtt{.sn = QStringLiteral("QV39999999"), .code = 0, .type = 70});
    controller->handleStartEnd(StartEndMqtt{.sn = QStringLiteral("QV30000001"), .code = 0, .type = 68});
    ASSERT_TRUE(test::waitUntil([&] { return queued().size() == 2; }));
    // The condition is never true, so this simply runs for 50 ms. A wrongly audited third event
    // gets time to arrive before the exact count is checked.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    const Json events = queued();
    ASSERT_EQ(events.size(), 2U) << events.dump();
    EXPECT_EQ(events[0]["actionKey"], "Emergency.RecordStart");
    EXPECT_EQ(events[0]["success"], true);
    EXPECT_EQ(events[0]["code"], 0);
    EXPECT_EQ(events[1]["actionKey"], "Emergency.RecordStop");
    EXPECT_EQ(events[1]["success"], false);
    EXPECT_EQ(events[1]["code"], 3);
    EXPECT_EQ(events[1]["resourceId"], "QV30000001");
    EXPECT_EQ(events[1]["details"]["bluetoothName"], "bio_QV30000001");
}

TEST_F(EmergencyPageTest, LeavingLogsOutLocallyEndsEmergencyModeAndShowsTheReturnRoute)
{
    struct Case
    {
        const char* name;
        bool emergency;
        // Used only when leaving emergency mode; without a value the exit goes to /sign_in.
        // Outside emergency mode the page goes back if it can, and otherwise to /sign_in even when
        // a return route is given.
        std::optional<QString> returnRoute;
        bool canGoBack;
        QString navigation;
    };

    const std::vector<Case> cases = {
        {"emergency, from the welcome page", true, QStringLiteral("/welcome"), true, QStringLiteral("offAll /welcome")},
        {"emergency, no return route", true, std::nullopt, true, QStringLiteral("offAll /sign_in")},
        {"not in emergency mode, a page below", false, QStringLiteral("/welcome"), true, QStringLiteral("back")},
        {"not in emergency mode, nothing below",
         false,
         QStringLiteral("/welcome"),
         false,
         QStringLiteral("offAll /sign_in")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_navigation.clear();
        // An emergency exit clears the login, so each case signs in again. The mode is not reset
        // here: the later cases rely on the earlier exits having ended it.
        m_users->isLogin.set(true);
        if (c.emergency) {
            Global::enterEmergencyMode();
        }
        const auto controller = page(BluetoothPreviewEntryMode::emergency, c.returnRoute, c.canGoBack);
        test::await(controller->exitStandalonePage());
        // Comparing the whole list also proves that the exit navigates exactly once.
        EXPECT_EQ(m_navigation, QStringList{c.navigation});
        EXPECT_FALSE(Global::isEmergencyMode());
        EXPECT_EQ(m_users->isLogin.get(), !c.emergency) << "only an emergency session logs out";
        EXPECT_EQ(m_serverLogouts, 0);
    }
}

} // namespace
} // namespace qv
