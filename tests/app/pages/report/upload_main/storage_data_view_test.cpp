/*
 * Drives the storage tab the way a user would, with clicks and typed text, and checks the table,
 * pager, filters and dropdowns against the data of a fake ward server. A test signs in, opens the
 * view on the shared controller, acts, waits until loading has ended and then reads the widgets,
 * the observable state or the last request sent. The final test takes another way in: it goes
 * through the application frame's hooks and the registry instead of building the view directly.
 * Screen size and hooks are process-wide, so both are put back afterwards.
 */
#include "common/utils/app_scale.h"
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/buttons/device_button.h"
#include "common/widgets/inputs/app_dropdown.h"
#include "common/widgets/inputs/input_search_field.h"
#include "common/widgets/table/lite_pager.h"
#include "common/widgets/table/table_body_view.h"
#include "common/widgets/table/table_shell.h"
#include "pages/application/application_frame_hooks.h"
#include "pages/report/upload_main/upload_main_hooks.h"
#include "pages/report/upload_main/widgets/storage_data_view.h"
#include "pages/report/upload_main/widgets/upload_main_page.h"
#include "save_picture.h"
#include "toolkit/clock.h"
#include "upload_main_fixture.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using qv::test::waitUntil;

const QString dataViewSessionsPath = QStringLiteral("/Storage/search-sessions");

class StorageDataViewTest : public test::UploadMainFixture
{
protected:
    // The view was built on a reference to the controller, so it is destroyed here, before the
    // base class tears down its own members. The screen size override would otherwise reach later
    // tests.
    ~StorageDataViewTest() override
    {
        m_view.reset();
        AppScale::setScreenSize(std::nullopt);
    }

    // Call this after signing in. start() has to come first, as the controller is dereferenced
    // right after it. The view is really shown because isVisible() is false for any child of a
    // hidden parent.
    void open()
    {
        start();
        AppScale::setScreenSize(QSizeF(1600, 1000));
        m_view = std::make_unique<StorageDataView>(*m_controller);
        m_view->resize(1600, 900);
        m_view->show();
        QCoreApplication::processEvents();
        for (const char* name : {"storageSearchButton", "storageResetButton"}) {
            // The buttons measure their lock with this clock, so the tests need no real waiting.
            child<DeviceButton>(name)->setClock(&m_buttonClock);
        }
    }

    // A missing widget is reported with its name, but the null pointer is still returned: a fatal
    // assertion is not possible in a function that returns a value.
    template <typename T>
    T* child(const char* name) const
    {
        auto* found = m_view->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    [[nodiscard]] QAbstractItemModel* rows() const
    {
        return child<TableBodyView>("storageTableBody")->model();
    }

    // Reads the display text of one column from the model, so rows scrolled out of sight are
    // included.
    [[nodiscard]] QStringList column(int index) const
    {
        QStringList texts;
        for (int row = 0; row < rows()->rowCount(); ++row) {
            texts << rows()->index(row, index).data().toString();
        }
        return texts;
    }

    // Call this once loading has begun: if the flag is still false, the wait ends at once. The
    // events are processed afterwards so that the widgets catch up with the state. A timeout ends
    // only this helper, and the test itself goes on.
    void waitIdle()
    {
        ASSERT_TRUE(waitUntil([this] { return !state().isStorageLoading.get(); }));
        QCoreApplication::processEvents();
    }

    // Each press comes after the buttons' 600 ms lock.
    void press(const char* buttonName)
    {
        // One second is more than the 600 ms lock, so two presses in a row both count.
        m_buttonClock.advance(1s);
        QTest::mouseClick(child<DeviceButton>(buttonName), Qt::LeftButton);
    }

    // Declared before the view, so it outlives the buttons that point to it.
    FakeClock m_buttonClock;
    std::unique_ptr<StorageDataView> m_view;
};

TEST_F(StorageDataViewTest, TheTablePagesThroughTheSessionsWithCellsAsTheWardReadsThem)
{
    signInAsSuperAdmin();
    open();
    auto* table = child<TableCard>("storageTable");
    auto* pager = child<LitePager>("storagePager");
    ASSERT_TRUE(table->isVisible());
    EXPECT_FALSE(child<QWidget>("storageEmptyView")->isVisible());
    EXPECT_TRUE(pager->isVisible());
    // 29 sessions at 10 per page make three pages, the last with 9 rows.
    EXPECT_EQ(pager->summary()->text(), QStringLiteral("共 29 条  每页 10 条"));
    EXPECT_EQ(table->header()->columns().size(), 11u);
    EXPECT_EQ(table->header()->columns()[8].title, QStringLiteral("Session名"));
    EXPECT_EQ(rows()->rowCount(), 10);
    EXPECT_EQ(column(0).first(), QStringLiteral("1"));
    EXPECT_EQ(column(0).last(), QStringLiteral("10"));

    // The first session of the ward's data, as every column shows it.
    QStringList first;
    // Column 0 is the row number and is left out, so first[i] holds column i + 1: first[3] is the
    // age, first[7] the session name and first[9] the time.
    for (int c = 1; c < 11; ++c) {
        first << rows()->index(0, c).data().toString();
    }
    EXPECT_EQ(first.mid(0, 3), (QStringList{QStringLiteral("心内科"), "ZY2025030101", QStringLiteral("张伟")}));
    EXPECT_EQ(first[3], QStringLiteral("-")) << "the server gave no birthday";
    EXPECT_EQ(first.mid(4, 3), (QStringList{QStringLiteral("男"), "QV2401000101", "301"}));
    EXPECT_EQ(first[7], QStringLiteral("张伟 夜间监测"));
    // The size depends on the generated data, so only its unit is checked.
    EXPECT_TRUE(first[8].endsWith(QStringLiteral(" MB")) || first[8].endsWith(QStringLiteral(" KB")))
        << first[8].toStdString();
    EXPECT_EQ(first[9], QStringLiteral("2025-03-06 09:00:00")); // 01:00 UTC in the test zone
    ASSERT_TRUE(qv::test::savePicture(*m_view, QStringLiteral("upload_storage_tab.png")));

    // Next, by the pager's own arrow: the rows of page 2 count from 1 again and give ages.
    QTest::mouseClick(pager->nextArrow(), Qt::LeftButton);
    // Page indexes count from 0, so 1 is the second page. Waiting for the index first makes sure
    // the click has taken effect before the wait for loading.
    ASSERT_TRUE(waitUntil([this] { return state().storagePager.get().pageIndex == 1; }));
    waitIdle();
    EXPECT_EQ(column(0).first(), QStringLiteral("1"));
    EXPECT_NE(column(4).first(), QStringLiteral("-"));
    EXPECT_EQ(pager->model().pageIndex, 1);
}

TEST_F(StorageDataViewTest, FieldsAndButtonsSearchAndReset)
{
    signInAsSuperAdmin();
    open();
    auto* name = child<InputSearchField>("storagePatientNameField");
    auto* number = child<InputSearchField>("storagePatientNumberField");
    name->lineEdit()->setFocus();
    name->lineEdit()->insert(QStringLiteral("王芳")); // as an input method commits it
    QTest::keyClick(name->lineEdit(), Qt::Key_Return);
    waitIdle();
    // The last request is inspected as well as the rows, which shows that the filtering was asked
    // of the server.
    EXPECT_EQ(requestsTo(dataViewSessionsPath).constLast().json.value("patientName", std::string()), "王芳");
    EXPECT_EQ(rows()->rowCount(), 1 + 4);

    // The patient number keeps letters, digits and hyphens only.
    QTest::keyClicks(number->lineEdit(), QStringLiteral("ZY 2025_0301-02"));
    // The space and the underscore are dropped one by one, and the rest of the input is kept.
    EXPECT_EQ(m_controller->storagePatientNumberController.get(), QStringLiteral("ZY20250301-02"));

    // The number is cleared again so that the next search filters by name alone and finds the same
    // 5 sessions.
    m_controller->storagePatientNumberController.set(QString());
    press("storageSearchButton");
    waitIdle();
    EXPECT_FALSE(name->lineEdit()->hasFocus()) << "the search leaves the field first";
    EXPECT_EQ(state().storagePager.get().total, 5);

    press("storageResetButton");
    waitIdle();
    EXPECT_TRUE(name->lineEdit()->text().isEmpty());
    // The reset empties the name and also reloads, so the total returns to all 29 sessions.
    EXPECT_EQ(state().storagePager.get().total, 29);

    // Nothing found: the placeholder instead of the table, and no pager.
    name->lineEdit()->insert(QStringLiteral("无此人"));
    press("storageSearchButton");
    waitIdle();
    EXPECT_TRUE(child<QWidget>("storageEmptyView")->isVisible());
    EXPECT_FALSE(child<TableCard>("storageTable")->isVisible());
    EXPECT_FALSE(child<LitePager>("storagePager")->isVisible());
    ASSERT_TRUE(qv::test::savePicture(*m_view, QStringLiteral("upload_storage_tab_empty.png")));
}

TEST_F(StorageDataViewTest, TheDropdownsFollowTheScopeAndTheirOptions)
{
    signInAsSuperAdmin();
    open();
    auto* ward = child<AppDropdown>("storageWardDropdown");
    auto* room = child<AppDropdown>("storageRoomDropdown");
    EXPECT_TRUE(ward->isEnable());
    EXPECT_EQ(ward->items().size(), 3u);
    EXPECT_EQ(ward->value().toLongLong(), 0);
    EXPECT_EQ(room->items().size(), 6u);

    // Choosing the respiratory ward through the menu narrows the rooms and reloads.
    ward->openMenu();
    ASSERT_TRUE(ward->isMenuOpen());
    ward->closeMenu();
    // The menu is only opened and closed; the choice itself is made through the controller, and
    // the dropdown has to follow the state.
    m_controller->onStorageWardChanged(5);
    waitIdle();
    EXPECT_EQ(ward->value().toLongLong(), 5);
    EXPECT_EQ(room->items().size(), 3u);
    // The default of -1 is no ward id in use here, so a request without the field would fail the
    // check.
    EXPECT_EQ(requestsTo(dataViewSessionsPath).constLast().json.value("wardId", -1), 5);

    // Without wards or rooms the dropdowns are hidden.
    state().wards.update([](std::vector<WardModel>& wards) { wards.clear(); });
    state().storageRooms.update([](std::vector<RoomModel>& rooms) { rooms.clear(); });
    EXPECT_FALSE(child<QWidget>("storageWardFilter")->isVisible());
    EXPECT_FALSE(child<QWidget>("storageRoomFilter")->isVisible());
}

TEST_F(StorageDataViewTest, AWardNursesWardDropdownCannotOpen)
{
    signInAsCardiologyNurse();
    open();
    auto* ward = child<AppDropdown>("storageWardDropdown");
    EXPECT_FALSE(ward->isEnable());
    EXPECT_EQ(ward->value().toLongLong(), 3);
    // openMenu() is called in code, past the mouse handling, so the dropdown itself has to refuse
    // while it is disabled.
    ward->openMenu();
    EXPECT_FALSE(ward->isMenuOpen());
    EXPECT_EQ(state().storagePager.get().total, 3 + 17); // the cardiology ward's share
}

TEST_F(StorageDataViewTest, TheFrameRegistersTheControllerLazilyResumesItAndShowsThePage)
{
    signInAsSuperAdmin();
    installUploadPageHooks();

    // A local object restores the hooks even when a failed assertion leaves the test early.
    struct Restore
    {
        ~Restore()
        {
            setApplicationFrameHooks({});
        }
    } restore;

    const ApplicationFrameHooks& hooks = applicationFrameHooks();
    hooks.registerPageControllers();
    // Registering does not yet create the controller; that happens on the first resume below.
    ASSERT_TRUE(registry().isRegistered<UploadMainController>());

    // The first switch to the page creates the controller and reloads rooms and devices.
    hooks.resumeUpload();
    // This test does not call open(), so the controller is taken from the registry and put where
    // the helpers expect it.
    m_controller = registry().tryFind<UploadMainController>();
    ASSERT_NE(m_controller, nullptr);
    ASSERT_TRUE(
        waitUntil([this] { return !state().deviceList.get().empty() && !state().storageSessions.get().empty(); }));
    // The count is taken only after the first load has delivered data, so the second resume has to
    // send a request of its own to raise it.
    const int reloads = requestCount(QStringLiteral("/Room/list"));
    hooks.resumeUpload();
    EXPECT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/Room/list")) > reloads; }));

    // Declared before the page, so the flag handed to the page is destroyed after it.
    const Observable<bool> active{true};
    // The hook returns a page without a parent, and the unique_ptr takes ownership of it.
    const std::unique_ptr<QWidget> page(hooks.pages[2](active));
    ASSERT_NE(qobject_cast<UploadMainPage*>(page.get()), nullptr);
    EXPECT_NE(page->findChild<StorageDataView*>(), nullptr);
}

} // namespace
} // namespace qv::upload
