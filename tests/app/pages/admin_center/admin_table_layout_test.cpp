#include "admin_station.h"
#include "common/utils/app_scale.h"
#include "common/widgets/elided_label.h"
#include "common/widgets/table/table_shell.h"
#include "pages/admin_center/admin_widgets.h"
#include "pages/admin_center/device_list/device_list_controller.h"
#include "pages/admin_center/device_list/device_list_page.h"
#include "pages/admin_center/patient_list/patient_list_controller.h"
#include "pages/admin_center/patient_list/patient_list_page.h"
#include "pages/admin_center/room_list/room_list_controller.h"
#include "pages/admin_center/room_list/room_list_page.h"
#include "pages/admin_center/user_list/user_list_controller.h"
#include "pages/admin_center/user_list/user_list_page.h"
#include "pages/admin_center/ward_list/ward_list_controller.h"
#include "pages/admin_center/ward_list/ward_list_page.h"
#include "save_picture.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace qv {
namespace {

// The scaler follows the window as the root view makes it, and is reset for the next test.
class ScopedScreen
{
public:
    explicit ScopedScreen(std::optional<QSizeF> size)
    {
        AppScale::setScreenSize(size);
    }

    ~ScopedScreen()
    {
        AppScale::setScreenSize(std::nullopt);
    }

    ScopedScreen(const ScopedScreen&) = delete;
    ScopedScreen& operator=(const ScopedScreen&) = delete;
};

class AdminTableLayoutTest : public test::AdminStation
{
protected:
    // Registers the tab's controller and waits until it shows a page of rows.
    template <typename Controller>
    void loadRows()
    {
        auto owned = std::make_shared<Controller>();
        owned->loadingMinimum.minimum = 1ms;
        owned->setContext(&window);
        Controller* controller = owned.get();
        registry().put(std::move(owned));
        ASSERT_TRUE(test::waitUntil([controller] {
            if (!controller->state.isLoading.get() && controller->state.list.get().empty()) {
                detach(controller->onSearch()); // the device tab's first load makes no search
            }
            return !controller->state.isLoading.get() && !controller->state.list.get().empty();
        }));
    }

    // Every title whole, every cell at least as wide as its content needs (a cell narrower than
    // that pushes its buttons over its neighbours), and every text of the rows up to that many
    // characters whole (all of them when absent).
    static void expectReadable(QWidget& page, const QString& prefix, std::optional<qsizetype> wholeTexts)
    {
        auto* table = page.findChild<admin::AdminTable*>(prefix + QStringLiteral("Table"));
        ASSERT_NE(table, nullptr);
        auto* header = table->findChild<TableHeaderRow*>();
        ASSERT_NE(header, nullptr);
        QStringList titles;
        for (const TableColumns& column : table->columns()) {
            titles << column.title;
        }
        EXPECT_EQ(header->shownTitles(), titles);

        const auto rows = table->findChildren<TableRow*>();
        ASSERT_FALSE(rows.isEmpty());
        for (TableRow* row : rows) {
            int right = 0;
            for (QWidget* cell : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                SCOPED_TRACE(cell->objectName().toStdString());
                EXPECT_GE(cell->width(), cell->minimumSizeHint().width());
                EXPECT_GE(cell->x(), right - 1); // neighbours may share the pixel their edges round to
                right = cell->geometry().right() + 1;
            }
            EXPECT_LE(right, row->width());
            for (ElidedLabel* text : row->findChildren<ElidedLabel*>()) {
                if (!wholeTexts || text->text().size() <= *wholeTexts) {
                    EXPECT_EQ(text->shownText(), text->text());
                }
            }
        }
    }
};

TEST_F(AdminTableLayoutTest, EveryTabStaysReadableInNarrowAndWideWindows)
{
    signInAs(QString::fromLatin1(test::FakeWardData::superAdminUser));
    loadRows<PatientListController>();
    loadRows<UserListController>();
    loadRows<RoomListController>();
    loadRows<DeviceListController>();
    loadRows<WardListController>();

    struct Tab
    {
        const char* prefix;
        std::function<QWidget*()> make;
    };

    const std::vector<Tab> tabs = {
        {"patient", [] { return new PatientListPage; }},
        {"user", [] { return new UserListPage; }},
        {"room", [] { return new RoomListPage; }},
        {"device", [] { return new DeviceListPage; }},
        {"ward", [] { return new WardListPage; }},
    };

    struct Window
    {
        const char* name;
        QSize size;
        // False: the scaler at its reference size, as a page reads it before the window reports
        // its own; its 22-pixel texts cannot all fit 1200 pixels, only the shortest must.
        bool scaled;
        std::optional<qsizetype> wholeTexts;
    };

    const std::vector<Window> windows = {
        {"1200 px", {1200, 800}, true, std::nullopt},
        {"1920 px", {1920, 1080}, true, std::nullopt},
        {"1200 px unscaled", {1200, 800}, false, 2},
    };
    for (const Window& w : windows) {
        const ScopedScreen screen(w.scaled ? std::optional<QSizeF>(QSizeF(w.size)) : std::nullopt);
        window.resize(w.size);
        for (const Tab& tab : tabs) {
            SCOPED_TRACE(std::string(w.name) + " " + tab.prefix);
            std::unique_ptr<QWidget> page(tab.make());
            page->setParent(&window);
            // The application frame's sidebar takes a twentieth of the window.
            page->setGeometry(0, 0, w.size.width() * 95 / 100, w.size.height());
            page->show();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
            expectReadable(*page, QString::fromLatin1(tab.prefix), w.wholeTexts);
            if (QString::fromLatin1(tab.prefix) == QStringLiteral("patient") && w.size.width() == 1200) {
                const QString name = w.scaled ? QStringLiteral("admin_patient_table_1200.png")
                                              : QStringLiteral("admin_patient_table_1200_unscaled.png");
                ASSERT_TRUE(test::savePicture(*page, name));
            }
            if (QString::fromLatin1(tab.prefix) == QStringLiteral("user") && w.size.width() == 1200 && !w.scaled) {
                ASSERT_TRUE(test::savePicture(*page, QStringLiteral("admin_staff_table_1200_unscaled.png")));
            }
        }
    }
}

} // namespace
} // namespace qv
