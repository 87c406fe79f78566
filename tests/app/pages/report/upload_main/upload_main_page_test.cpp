/*
 * Checks the upload page from its rules up to the whole page drawn offscreen. The first half calls
 * the ordering, naming, storage, grid and marquee functions and the tree model directly with small
 * made-up values. The second half builds UploadMainPage on the fixture's controller, hands
 * heartbeats, device info and listings to the controller's handlers in place of a broker, and
 * reads the outcome from cards, tree rows and labels. Clicks go through the widgets, so their path
 * runs from widget to controller to state and back. Events are processed between a change and its
 * check wherever the widgets need a turn of the event loop to follow.
 */
#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"
#include "common/widgets/sd_card_status_icon.h"
#include "pages/report/upload_main/upload_directory_rules.h"
#include "pages/report/upload_main/widgets/device_card.h"
#include "pages/report/upload_main/widgets/device_wrap_grid.h"
#include "pages/report/upload_main/widgets/upload_data_view.h"
#include "pages/report/upload_main/widgets/upload_directory_tree.h"
#include "pages/report/upload_main/widgets/upload_main_page.h"
#include "save_picture.h"
#include "toolkit/clock.h"
#include "upload_main_fixture.h"

#include <QListView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qv::upload {
namespace {

using namespace std::chrono_literals;
using qv::test::await;
using qv::test::waitUntil;

const QString uploadPageBed101 = QStringLiteral("QV2401000101");
const QString uploadPageBed102 = QStringLiteral("QV2401000102");
const QString uploadPageBed103 = QStringLiteral("QV2401000103");

SessionMeta
uploadPageSession(const QString& name, std::int64_t startSeconds, std::int64_t fileSize = 1048576, int deleteStatus = 0)
{
    // Takes seconds and stores milliseconds, with a length of half an hour: a start of 100 becomes
    // startMs 100'000 and endMs 1'900'000. Sessions with equal starts therefore also end together
    // unless a test changes endMs.
    SessionMeta meta;
    meta.name = name;
    meta.startMs = startSeconds * 1000;
    meta.endMs = (startSeconds + 1800) * 1000;
    meta.fileSize = fileSize;
    meta.deleteStatus = deleteStatus;
    return meta;
}

DirGroup group(const QString& patient, const QString& caseNo, std::vector<SessionMeta> children)
{
    // The folder path comes from the case number, so two groups with the same case number also
    // share their parentDir.
    DirGroup g;
    g.parentDir = QStringLiteral("P_") + caseNo;
    g.patient = patient;
    g.caseNo = caseNo;
    g.children = std::move(children);
    return g;
}

DeviceInfoMqtt cardInfo(std::int64_t status, std::int64_t total, std::int64_t remaining)
{
    // In these tests status 1 stands for a working card and 0 for a faulty one; the sizes are in
    // MB.
    DeviceInfoMqtt info;
    info.sdCardStatus = status;
    info.sdTotalMB = total;
    info.sdRemainMB = remaining;
    return info;
}

// ---- pure rules ----

TEST(UploadDirectoryRules, OrdersFoldersAndSessionsNewestFirstWithTheirTieBreaks)
{
    DirectoryResult listing;
    // The input is out of order on purpose. 丁 is last here but has the newest session, at 200. The
    // other three start at 100: 丙 leads by its number A, and the two with number B are ordered by
    // name. The empty folder's number A0 would sort before B, yet without sessions it goes to the
    // end.
    listing.groups = {group(QStringLiteral("乙"), QStringLiteral("B"), {uploadPageSession(QStringLiteral("b1"), 100)}),
                      group(QStringLiteral("空"), QStringLiteral("A0"), {}),
                      group(QStringLiteral("甲"), QStringLiteral("B"), {uploadPageSession(QStringLiteral("a1"), 100)}),
                      group(QStringLiteral("丙"), QStringLiteral("A"), {uploadPageSession(QStringLiteral("c1"), 100)}),
                      group(QStringLiteral("丁"),
                            QStringLiteral("Z"),
                            {uploadPageSession(QStringLiteral("d2"), 50),
                             uploadPageSession(QStringLiteral("d3"), 200),
                             uploadPageSession(QStringLiteral("d1"), 200)})};
    // d3 and d1 both start at 200 and would both end at 2'000'000. The later end puts d3 first,
    // although d1 comes first by name.
    listing.groups[4].children[1].endMs = 9'000'000; // later end first among equal starts
    orderDirectoryListing(listing);
    QStringList order;
    for (const DirGroup& g : listing.groups) {
        order << g.patient;
    }
    // Equal starts by patient number, then patient name; the empty folder last.
    EXPECT_EQ(order, (QStringList{"丁", "丙", "乙", "甲", "空"}));
    QStringList sessions;
    for (const SessionMeta& s : listing.groups[0].children) {
        sessions << s.name;
    }
    EXPECT_EQ(sessions, (QStringList{"d3", "d1", "d2"}));
}

TEST(UploadDirectoryRules, GroupNamesAndTheByRecordOrder)
{
    // Both parts are trimmed before they are judged, so a part of blanks counts as missing. One
    // missing part leaves the other without brackets; with both missing a fixed text is shown.
    const struct
    {
        const char* patient;
        const char* caseNo;
        const char* shown;
    } names[] = {
        {" 张三 ", " ZY1 ", "张三（ZY1）"}, {"张三", "", "张三"}, {"", "ZY1", "ZY1"}, {" ", " ", "未命名病人"}};

    for (const auto& c : names) {
        EXPECT_EQ(groupDisplayName(group(QString::fromUtf8(c.patient), QString::fromUtf8(c.caseNo), {})),
                  QString::fromUtf8(c.shown));
    }

    DirectoryResult listing;
    listing.groups = {
        group(QStringLiteral("乙"),
              {},
              {uploadPageSession(QStringLiteral("x"), 100), uploadPageSession(QStringLiteral("a"), 300)}),
        group(QStringLiteral("甲"),
              {},
              {uploadPageSession(QStringLiteral("y"), 100), uploadPageSession(QStringLiteral("b"), 100)})};
    // The entries are index pairs into the listing, not copies, so they hold only while its
    // folders and sessions stay where they are.
    const auto entries = sessionsByRecord(listing);
    QStringList order;
    for (const SessionEntryRef& e : entries) {
        order << listing.groups[std::size_t(e.groupIndex)].children[std::size_t(e.sessionIndex)].name;
    }
    // Newest first; equal times by folder name ("乙" < "甲" in character code), then session name.
    EXPECT_EQ(order, (QStringList{"a", "x", "b", "y"}));
    // One MB is 1024 * 1024 = 1'048'576 bytes here.
    EXPECT_EQ(sessionSizeText(1048576), QStringLiteral("1.0 MB"));
    EXPECT_EQ(sessionSizeText(0), QStringLiteral("0.0 MB"));
}

TEST(UploadDirectoryRules, AKeptByRecordOrderIsMadeAgainWhenWhatItCameFromChanged)
{
    // The starting order is s, t, a, that is (1,0), (1,1), (0,0), because 乙 sorts before 甲.
    const auto base = [] {
        DirectoryResult listing;
        listing.groups = {
            group(QStringLiteral("甲"), {}, {uploadPageSession(QStringLiteral("a"), 100)}),
            group(QStringLiteral("乙"),
                  {},
                  {uploadPageSession(QStringLiteral("s"), 100), uploadPageSession(QStringLiteral("t"), 100)})};
        return listing;
    };

    // All three start and end together: the folder names and then the session names order them.
    const struct
    {
        const char* name;
        std::function<void(DirectoryResult&)> change;
    } cases[] = {
        {"a tick", [](DirectoryResult& l) { l.groups[1].children[1].isChecked = true; }},
        {"a start", [](DirectoryResult& l) { l.groups[1].children[1].startMs = 900'000; }},
        {"an end", [](DirectoryResult& l) { l.groups[1].children[1].endMs = 900'000'000; }},
        {"a session name", [](DirectoryResult& l) { l.groups[1].children[0].name = QStringLiteral("z"); }},
        {"a folder name", [](DirectoryResult& l) { l.groups[1].patient = QStringLiteral("癸"); }},
        {"a session more",
         [](DirectoryResult& l) { l.groups[0].children.push_back(uploadPageSession(QStringLiteral("b"), 500)); }},
        {"a session less", [](DirectoryResult& l) { l.groups[1].children.erase(l.groups[1].children.begin()); }},
        {"a folder less", [](DirectoryResult& l) { l.groups.erase(l.groups.begin()); }},
    };

    // Reduces the entries to plain pairs, which can be compared and printed. It also copies them,
    // so nothing refers to the cache once the listing changes.
    const auto indexes = [](const std::vector<SessionEntryRef>& entries) {
        std::vector<std::pair<int, int>> pairs;
        for (const SessionEntryRef& e : entries) {
            pairs.emplace_back(e.groupIndex, e.sessionIndex);
        }
        return pairs;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Listing and cache are new for each case, so that one change cannot hide the effect of
        // another.
        DirectoryResult listing = base();
        ByRecordOrderCache cache;
        // This first call fills the cache. Without it the second call would have nothing kept and
        // would sort afresh in any case.
        ASSERT_EQ(indexes(cache.orderOf(listing)), indexes(sessionsByRecord(listing)));
        c.change(listing);
        EXPECT_EQ(indexes(cache.orderOf(listing)), indexes(sessionsByRecord(listing)));
    }
}

TEST(UploadDirectoryModel, ATickRepaintsTheRowsInPlaceAndANewListingIsOrderedAgain)
{
    DirectoryList listings(1);
    listings[0].sn = uploadPageBed101;
    listings[0].isExpanded = true;
    listings[0].groups = {
        group(QStringLiteral("甲"),
              {},
              {uploadPageSession(QStringLiteral("a"), 300), uploadPageSession(QStringLiteral("b"), 200)}),
        group(QStringLiteral("乙"), {}, {uploadPageSession(QStringLiteral("c"), 100)})};
    UploadDirectoryModel model;
    // The model gets a pointer to the list, and the test later edits that same list in place. The
    // model therefore has to notice changes by content, since the pointer stays the same, and the
    // list must outlive its use by the model.
    model.setListings(&listings, UploadFileListDisplayMode::session);
    const auto labels = [&model] {
        QStringList shown;
        // Starts at row 1, because row 0 is the device itself.
        for (int r = 1; r < model.rowCount(); ++r) {
            shown << model.index(r).data().toString();
        }
        return shown;
    };
    ASSERT_EQ(labels(), (QStringList{"甲 / a", "甲 / b", "乙 / c"}));
    int resets = 0;
    int repaints = 0;
    // Connected after the first setListings, so the reset of the initial fill is not counted.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    QObject::connect(&model, &UploadDirectoryModel::marksChanged, [&repaints] { ++repaints; });

    listings[0].groups[1].children[0].isChecked = true;
    model.setListings(&listings, UploadFileListDisplayMode::session);
    // A tick leaves rows and order as they were. A reset would make the view drop its selection
    // and scroll position, so a repaint has to be enough.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(repaints, 1);
    // Row 3 is c: the device is row 0, and a and b are rows 1 and 2.
    EXPECT_TRUE(model.index(3).data(UploadDirectoryModel::CheckedRole).toBool());

    // The card read again: c is now the newest, b is gone.
    listings[0].groups[0].children.pop_back();
    listings[0].groups[1].children[0].startMs = 400'000;
    model.setListings(&listings, UploadFileListDisplayMode::session);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(labels(), (QStringList{"乙 / c", "甲 / a"}));
    // The number of folders and sessions is unchanged, so comparing the shape alone would miss
    // this. a now starts at 500 s, ahead of c at 400 s.
    listings[0].groups[0].children[0].startMs = 500'000; // same shape, new times
    model.setListings(&listings, UploadFileListDisplayMode::session);
    EXPECT_EQ(labels(), (QStringList{"甲 / a", "乙 / c"}));
}

TEST(DeviceCardRules, StorageLineBandsAndEdges)
{
    const QColor error = AppTheme::current().colors.error;

    // The text gives what remains, used what is taken, so 41 % left means 59 % used. Remaining
    // values outside the card's size are clamped: 150 of 100 shows 100%, -5 shows 0%. A total of 0
    // gives no percentage at all, written here as -1. A faulty card hides the bar but still has
    // its used value.
    const struct
    {
        DeviceInfoMqtt info;
        const char* text;
        bool bar;
        int used;
    } cases[] = {
        {cardInfo(1, 0, 0), "--", false, -1},
        {cardInfo(1, 100, 150), "100%", true, 0},
        {cardInfo(1, 100, -5), "0%", true, 100},
        {cardInfo(1, 100, 41), "41%", true, 59},
        {cardInfo(1, 100, 40), "40%", true, 60},
        {cardInfo(1, 100, 20), "20%", true, 80},
        {cardInfo(1, 100, 10), "10%", true, 90},
        {cardInfo(0, 100, 50), "SD异常", false, 50},
    };

    std::vector<QColor> colours;
    for (const auto& c : cases) {
        const StorageLine line = storageLine(c.info, true);
        EXPECT_EQ(line.text, QString::fromUtf8(c.text));
        EXPECT_EQ(line.showsBar(), c.bar) << c.text;
        EXPECT_EQ(line.usedPercent.value_or(-1), c.used) << c.text;
        colours.push_back(line.color);
        // Offline, the card's status and fill must not affect the colour, so each case is compared
        // with an offline card of unknown size.
        EXPECT_EQ(storageLine(c.info, false).color, storageLine(cardInfo(1, 0, 0), false).color) << "offline is grey";
    }
    EXPECT_EQ(colours[2], colours[6]) << "a negative remaining value is as full as 90 %";
    // The rows are 59, 60, 80 and 90 % used. The first pair differs by a single percent and so
    // fixes that edge exactly; the others show that 60, 80 and 90 lie in different bands.
    EXPECT_NE(colours[3], colours[4]);
    EXPECT_NE(colours[4], colours[5]);
    EXPECT_NE(colours[5], colours[6]);
    EXPECT_EQ(colours[7], error);
    EXPECT_EQ(SdCardStatusIcon::errorColor(), error);
}

TEST(DeviceCardRules, TitleOfFiveParts)
{
    DeviceModel device;
    // Without a patient, name, age and sex fall back to fixed texts, while the bed number is
    // trimmed and gets its suffix.
    device.deviceNumber = QStringLiteral("A01");
    device.bedNumber = QStringLiteral(" 3 ");
    EXPECT_EQ(deviceCardTitle(device), QStringLiteral("A01_3床_未知病人_未知年龄_未知性别"));
    PatientModel patient;
    patient.name = QStringLiteral("张伟");
    patient.age = QStringLiteral("45");
    patient.gender = 1;
    device.patient = patient;
    EXPECT_EQ(deviceCardTitle(device), QStringLiteral("A01_3床_张伟_45岁_男"));
    // The changes go through device.patient, because the device took its own copy of the patient
    // above. An age of "-" counts as unknown and loses the suffix for years; without a bed number
    // the suffix for the bed still stands alone.
    device.patient->age = QStringLiteral("-");
    device.patient->gender = 2;
    device.bedNumber.reset();
    EXPECT_EQ(deviceCardTitle(device), QStringLiteral("A01_床_张伟_未知年龄_女"));
}

TEST(DeviceWrapGridRules, ColumnsAndHeights)
{
    // 16 px of the width are not available to the cards. Two cards need 440 + 20 + 440 = 900, so
    // 16 + 899 still gives one column. The result stays between 1, even where not one card fits,
    // and 100.
    EXPECT_EQ(DeviceWrapGrid::columnsFor(100, 440, 20), 1);
    EXPECT_EQ(DeviceWrapGrid::columnsFor(16 + 440, 440, 20), 1);
    EXPECT_EQ(DeviceWrapGrid::columnsFor(16 + 900, 440, 20), 2);
    EXPECT_EQ(DeviceWrapGrid::columnsFor(16 + 899, 440, 20), 1);
    EXPECT_EQ(DeviceWrapGrid::columnsFor(1e9, 440, 20), 100);
    // No cards still count as one row. Seven cards in three columns need three rows, the last one
    // partly filled.
    EXPECT_EQ(DeviceWrapGrid::rowsFor(0, 3), 1);
    EXPECT_EQ(DeviceWrapGrid::rowsFor(7, 3), 3);
    EXPECT_DOUBLE_EQ(DeviceWrapGrid::heightFor(1, 256, 18), 16 + 256);
    // The gaps lie between the rows only: 16 + 768 + 36 = 820 for three rows.
    EXPECT_DOUBLE_EQ(DeviceWrapGrid::heightFor(3, 256, 18), 16 + 3 * 256 + 2 * 18);
}

TEST(DeviceTitleMarquee, CycleAndDistance)
{
    // The time is distance over speed, kept between 1800 and 8000 ms: 50 / 42 is about 1.2 s and
    // is raised, 126 / 42 is exactly 3 s, and 400 / 42 is about 9.5 s and is cut.
    EXPECT_EQ(AppMarqueeText::cycleLengthFor(50, 42), 1800ms);
    EXPECT_EQ(AppMarqueeText::cycleLengthFor(126, 42), 3000ms);
    EXPECT_EQ(AppMarqueeText::cycleLengthFor(400, 42), 8000ms);

    DeviceModel device;
    device.deviceNumber = QStringLiteral("QV2401000103");
    DeviceCard card(std::make_shared<DeviceModel>(device), true, false, {});
    card.resize(600, 300);
    card.show();
    QCoreApplication::processEvents();
    AppMarqueeText& title = *card.titleView();
    // The width is taken from the title's own size hint, so the test does not depend on the fonts
    // of the machine. At text width plus 20 the title just fits; one pixel less makes it scroll.
    const int textWidth = title.sizeHint().width() - 20; // the insets 8 and 12
    title.resize(textWidth + 20, title.height());
    EXPECT_FALSE(title.isOverflowing());
    title.resize(textWidth + 19, title.height());
    EXPECT_TRUE(title.isOverflowing());
    // One pixel is missing, so of the 41 px scrolled 40 are added to the overhang.
    EXPECT_DOUBLE_EQ(title.scrollDistance(), 41);
}

// ---- the page offscreen ----

class UploadMainPageTest : public test::UploadMainFixture
{
protected:
    ~UploadMainPageTest() override
    {
        // The page refers to the controller, which the base destructor removes, so the page goes
        // first. It also goes before the screen size is reset, since that setting is global and
        // would otherwise change under a living page.
        m_page.reset();
        AppScale::setScreenSize(std::nullopt);
    }

    void open()
    {
        // User and controller come before the page, which is built on a controller whose first
        // loads are done.
        signInAsSuperAdmin();
        start();
        // The request counts as sent but reaches nobody. With the wait set to an hour, a device
        // stays in its reading state until the test calls answer().
        m_controller->directoryPublisher = [](QString, QByteArray, int) -> QCoro::Task<> { co_return; };
        m_controller->directoryWaitTimeout = 1h;
        // The scale is fixed before the page is built, so sizes and pictures do not depend on the
        // screen of the machine.
        AppScale::setScreenSize(QSizeF(1600, 1000));
        m_page = std::make_unique<UploadMainPage>(*m_controller);
        m_page->resize(1600, 1000);
        m_page->show();
        QCoreApplication::processEvents();
    }

    void bringOnline(const QString& sn)
    {
        // Calls the handler directly, as if the heartbeat had arrived. The periodic check is set
        // to an hour by start(), so one heartbeat keeps the device online for the test.
        DeviceHeartbeatMqtt beat;
        beat.sn = sn;
        beat.receivedAt = qv::clock().now();
        m_controller->handleDeviceHeartbeat132(beat);
    }

    UploadDataView& dataView() const
    {
        // Dereferences the search result, so open() must have built the page before.
        return *m_page->findChild<UploadDataView*>();
    }

    void tapCard(const QString& sn, bool online)
    {
        // A card is looked up by SN and by the list it belongs to, so a device that moved between
        // online and offline is not found under its old list. A failed assertion leaves this
        // helper, not the test.
        DeviceCard* card = dataView().card(sn, online);
        ASSERT_NE(card, nullptr) << sn.toStdString();
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        QCoreApplication::processEvents();
    }

    void answer(const QString& sn, std::vector<DirGroup> groups)
    {
        // Stands in for the device's reply. The controller takes it only for a device that is
        // checked and online, so a tap has to come first.
        DirectoryResult listing;
        listing.sn = sn;
        listing.groups = std::move(groups);
        m_controller->handleDeviceDic(listing);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<UploadMainPage> m_page;
};

TEST_F(UploadMainPageTest, CardsOnlineAndOfflineOneReadingOneChecked)
{
    open();
    for (const QString& sn : {uploadPageBed101, uploadPageBed102, uploadPageBed103}) {
        bringOnline(sn);
    }
    // The info is matched to a card by deviceSn, which cardInfo leaves unset. 102 gets a working
    // card and 103 a faulty one, so the picture shows both.
    DeviceInfoMqtt info = cardInfo(1, 32000, 6000);
    info.deviceSn = uploadPageBed102;
    m_controller->handleDeviceUpdate128(info);
    info = cardInfo(0, 0, 0);
    info.deviceSn = uploadPageBed103;
    m_controller->handleDeviceUpdate128(info);
    QCoreApplication::processEvents();

    tapCard(uploadPageBed101, true);
    EXPECT_TRUE(dataView().card(uploadPageBed101, true)->isReading());
    answer(uploadPageBed101,
           {group(QStringLiteral("张伟"),
                  QStringLiteral("ZY1"),
                  {uploadPageSession(QStringLiteral("s1"), 1'765'000'000)})});
    tapCard(uploadPageBed102, true);
    EXPECT_TRUE(dataView().card(uploadPageBed101, true)->isMarked());
    EXPECT_FALSE(dataView().card(uploadPageBed101, true)->isReading());
    EXPECT_TRUE(dataView().card(uploadPageBed102, true)->isReading());
    ASSERT_NE(m_page->directoryLayer(), nullptr);
    EXPECT_TRUE(m_page->directoryLayer()->isVisible());

    // An offline card ignores taps.
    const DeviceRef offline = state().offlineDevices.get().front();
    // The tap goes to a real card in the offline list; tapCard fails if there is none, so an
    // unchanged mark is not the result of a missed click.
    tapCard(offline->deviceNumber, false);
    EXPECT_FALSE(offline->isChecked);

    // A second tap within the lock does nothing; a tap on one card repaints only that card.
    const int otherPaints = dataView().card(uploadPageBed103, true)->staticPaintCount();
    // This follows the first tap on the card within its 600 ms lock. Without the lock it would
    // deselect the device.
    tapCard(uploadPageBed101, true);
    EXPECT_TRUE(device(uploadPageBed101)->isChecked);
    QCoreApplication::processEvents();
    EXPECT_EQ(dataView().card(uploadPageBed103, true)->staticPaintCount(), otherPaints);
    // The tab itself: the page's wait layer lies over it while 102 is read.
    ASSERT_TRUE(qv::test::savePicture(dataView(), QStringLiteral("upload_page_cards.png")));
}

// Every reload replaces the device records while the cards stay: a card's tap must reach the
// record its SN names now, on entry (two loads overlap) and after every return to the page.
TEST_F(UploadMainPageTest, ACardAnswersTapsAfterTheDeviceListWasReloaded)
{
    open();
    bringOnline(uploadPageBed101);
    int requests = 0;
    // Replaces the silent publisher set by open(), so it has to come after that call.
    m_controller->directoryPublisher = [&requests](QString, QByteArray, int) -> QCoro::Task<> {
        ++requests;
        co_return;
    };
    const auto reload = [this] {
        // Holding the old record keeps its memory in use, so a new record cannot get the same
        // address and the comparison below is reliable.
        const DeviceRef before = device(uploadPageBed101);
        m_controller->onResume();
        ASSERT_TRUE(waitUntil([&] { return device(uploadPageBed101) != before; }));
        // Loads a second time on top of the load begun by onResume, so the records are replaced
        // again before the card is tapped.
        await(m_controller->getRoomsAndDevices());
        QCoreApplication::processEvents();
    };
    // The card's 600 ms tap lock is not what is tested here.
    dataView().card(uploadPageBed101, true)->setTapLock(0ms);
    // One full round: the first tap selects, sends one request and shows the device as being read;
    // the answer fills the listing; the second tap deselects and clears it. It starts from and
    // ends with an unselected device, so it can be run again after a reload.
    const auto tapSelectsThenDeselects = [&] {
        const int requestsBefore = requests;
        tapCard(uploadPageBed101, true);
        EXPECT_TRUE(device(uploadPageBed101)->isChecked);
        EXPECT_TRUE(dataView().card(uploadPageBed101, true)->isMarked());
        EXPECT_EQ(requests, requestsBefore + 1);
        EXPECT_TRUE(state().readingDeviceSns.get().contains(uploadPageBed101));
        answer(uploadPageBed101,
               {group(QStringLiteral("张伟"),
                      QStringLiteral("ZY1"),
                      {uploadPageSession(QStringLiteral("s1"), 1'765'000'000)})});
        EXPECT_EQ(state().directoryResults.get().size(), 1u);

        tapCard(uploadPageBed101, true);
        EXPECT_FALSE(device(uploadPageBed101)->isChecked);
        EXPECT_FALSE(dataView().card(uploadPageBed101, true)->isMarked());
        EXPECT_TRUE(state().directoryResults.get().empty());
    };

    reload();
    tapSelectsThenDeselects();

    // Leave the page with the device selected, come back: the tap still deselects it.
    tapCard(uploadPageBed101, true);
    // Checked before leaving, because the next tap is expected to deselect. The request stays
    // unanswered here.
    ASSERT_TRUE(device(uploadPageBed101)->isChecked);
    m_page->hide();
    reload();
    m_page->show();
    QCoreApplication::processEvents();
    // The new record has to take over the selection of the old one, or the card would come back
    // unmarked and the tap below would select it again.
    EXPECT_TRUE(dataView().card(uploadPageBed101, true)->isMarked());
    tapCard(uploadPageBed101, true);
    EXPECT_FALSE(device(uploadPageBed101)->isChecked);
    EXPECT_FALSE(dataView().card(uploadPageBed101, true)->isMarked());

    m_page->hide();
    reload();
    m_page->show();
    tapSelectsThenDeselects();
}

// The hidden page lays out no cards as devices come and go; shown again, it holds the current
// lists at once.
TEST_F(UploadMainPageTest, TheHiddenPageShowsTheDevicesThatCameOnlineMeanwhile)
{
    open();
    bringOnline(uploadPageBed101);
    QCoreApplication::processEvents();
    ASSERT_NE(dataView().card(uploadPageBed101, true), nullptr);
    ASSERT_EQ(dataView().card(uploadPageBed102, true), nullptr);

    m_page->hide();
    bringOnline(uploadPageBed102);
    // No events are processed before the checks below: the cards have to be right as soon as
    // show() returns.
    m_page->show();
    EXPECT_NE(dataView().card(uploadPageBed102, true), nullptr);
    EXPECT_EQ(dataView().card(uploadPageBed102, false), nullptr) << "no longer among the offline";
    EXPECT_NE(dataView().card(uploadPageBed101, true), nullptr);
}

TEST_F(UploadMainPageTest, TheTreeInBothModesWithADeletedSessionAndTheControlBar)
{
    open();
    bringOnline(uploadPageBed101);
    tapCard(uploadPageBed101, true);
    // s0 starts 10'000 s before s1 and is marked as deleted, so it is listed second and gets the
    // suffix in its label.
    answer(uploadPageBed101,
           {group(QStringLiteral("张伟"),
                  QStringLiteral("ZY1"),
                  {uploadPageSession(QStringLiteral("s1"), 1'765'000'000),
                   uploadPageSession(QStringLiteral("s0"), 1'764'990'000, 2097152, 1)}),
            group(QStringLiteral("王芳"),
                  QStringLiteral("ZY2"),
                  {uploadPageSession(QStringLiteral("w1"), 1'764'000'000)})});
    UploadDirectoryPanel* panel = dataView().directoryPanel();
    ASSERT_TRUE(panel->isVisible());
    UploadDirectoryModel* model = panel->model();
    // Device, first folder expanded with its two sessions, second folder closed.
    ASSERT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->index(2).data().toString(), QStringLiteral("s1"));
    EXPECT_EQ(model->index(2).data(UploadDirectoryModel::SizeTextRole).toString(), QStringLiteral("1.0 MB"));
    EXPECT_EQ(model->index(3).data().toString(), QStringLiteral("s0(已删除)"));
    EXPECT_EQ(model->index(4).data().toString(), QStringLiteral("王芳（ZY2）"));

    // Tick s1 by its check box.
    QListView* view = panel->view();
    const QRect row = view->visualRect(model->index(2));
    // The check box is painted by the delegate and is no widget of its own. Its place is asked
    // from the delegate's geometry, so the click still hits when sizes change.
    const DirectoryRowGeometry g = UploadDirectoryDelegate::geometry(
        row, UploadDirectoryModel::Kind::session, 40, model->index(2).data().toString(), false);
    // visualRect gives viewport coordinates, so the click has to go to the viewport and not to the
    // view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, g.checkbox.center().toPoint());
    QCoreApplication::processEvents();
    EXPECT_TRUE(state().directoryResults.get()[0].groups[0].children[0].isChecked);
    auto* count = m_page->findChild<QLabel*>(QStringLiteral("selectedCountStat"));
    auto* size = m_page->findChild<QLabel*>(QStringLiteral("selectedSizeStat"));
    ASSERT_TRUE(count->isVisible());
    EXPECT_TRUE(count->text().contains(QStringLiteral("1 个")));
    EXPECT_TRUE(size->text().contains(QStringLiteral("1.0 MB")));
    ASSERT_TRUE(qv::test::savePicture(*m_page, QStringLiteral("upload_tree_by_patient.png")));

    state().fileListDisplayMode.set(UploadFileListDisplayMode::session);
    QCoreApplication::processEvents();
    // By record there are no folder rows: the device and three sessions make four rows. The
    // session of the closed folder is now among them, since there is no folder left to hide it.
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->index(1).data().toString(), QStringLiteral("张伟（ZY1） / s1"));
    EXPECT_EQ(model->index(2).data().toString(), QStringLiteral("张伟（ZY1） / s0(已删除)"));
    EXPECT_EQ(model->index(2).data(UploadDirectoryModel::StartTextRole).toString().size(), 19);
    ASSERT_TRUE(qv::test::savePicture(*m_page, QStringLiteral("upload_tree_by_record.png")));
}

TEST_F(UploadMainPageTest, TwoSwitchTapsWithinTheLockSendOneRequest)
{
    open();
    bringOnline(uploadPageBed101);
    int requests = 0;
    m_controller->directoryPublisher = [&requests](QString, QByteArray, int) -> QCoro::Task<> {
        ++requests;
        co_return;
    };
    tapCard(uploadPageBed101, true);
    answer(uploadPageBed101,
           {group(QStringLiteral("张伟"),
                  QStringLiteral("ZY1"),
                  {uploadPageSession(QStringLiteral("s1"), 1'765'000'000)})});
    ASSERT_EQ(requests, 1);
    UploadDirectoryPanel* panel = dataView().directoryPanel();
    QListView* view = panel->view();
    const QModelIndex deviceRow = panel->model()->index(0);
    const DirectoryRowGeometry g = UploadDirectoryDelegate::geometry(
        view->visualRect(deviceRow), UploadDirectoryModel::Kind::device, 0, uploadPageBed101, true);
    ASSERT_FALSE(g.toggle.isEmpty());
    // The first click switches the choice and locks the row at once; the second arrives before the
    // lock ends. Without the lock it would switch back and send a third request.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, g.toggle.center().toPoint());
    EXPECT_TRUE(panel->toggleRow(uploadPageBed101).isLocked());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, g.toggle.center().toPoint());
    QCoreApplication::processEvents();
    // One request from selecting the device and one from the switch.
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(state().directoryResults.get()[0].includeDeleted);
    ASSERT_TRUE(waitUntil([&] { return !panel->toggleRow(uploadPageBed101).isLocked(); }));
}

TEST_F(UploadMainPageTest, EmptyStateAndWaitLayers)
{
    // open() is not used, because the device lists have to be emptied before the page is built.
    signInAsSuperAdmin();
    start();
    state().onlineDevices.update([](DeviceList& list) { list.clear(); });
    state().offlineDevices.update([](DeviceList& list) { list.clear(); });
    AppScale::setScreenSize(QSizeF(1600, 1000));
    m_page = std::make_unique<UploadMainPage>(*m_controller);
    m_page->resize(1600, 1000);
    m_page->show();
    QCoreApplication::processEvents();
    auto* empty = m_page->findChild<QWidget*>(QStringLiteral("deviceEmptyState"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    ASSERT_TRUE(qv::test::savePicture(*m_page, QStringLiteral("upload_page_empty.png")));

    // The layers follow the state alone, so setting the values is enough and no request is needed.
    state().isWaitingUploadAck.set(true);
    state().isWaitingDirectory.set(true);
    state().directoryWaitingText.set(QStringLiteral("正在读取设备目录（2 台）..."));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_page->ackLayer()->isVisible());
    EXPECT_TRUE(m_page->directoryLayer()->isVisible());
    // The directory layer is the upper one.
    const QWidgetList children = m_page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // Qt stacks sibling widgets in the order of the parent's child list, later ones on top, so the
    // higher index is the upper layer.
    EXPECT_GT(children.indexOf(m_page->directoryLayer()), children.indexOf(m_page->ackLayer()));
    ASSERT_TRUE(qv::test::savePicture(*m_page, QStringLiteral("upload_page_wait_layers.png")));
}

} // namespace
} // namespace qv::upload
