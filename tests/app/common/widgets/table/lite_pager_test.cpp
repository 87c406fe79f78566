/*
 * Checks a table pager from its page arithmetic up to clicks and typing. The free functions
 * pagerChipPages and pagerJumpIndex are tested with tables, the widget through a fixture that
 * records what its callbacks receive. Page numbers shown or typed count from 1, while the model
 * and the jump callback count from 0. The fixture runs on a fake clock, which the tests move by
 * hand to get past the lock that follows an accepted action.
 */
#include "common/widgets/buttons/debounced_ink_well.h"
#include "common/widgets/table/lite_pager.h"
#include "scoped_clock.h"
#include "test_support.h"
#include "toolkit/clock.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using Pages = std::vector<std::int64_t>;

// Both ends are included; a first above last gives an empty list.
Pages range(std::int64_t first, std::int64_t last)
{
    Pages pages;
    for (auto page = first; page <= last; ++page) {
        pages.push_back(page);
    }
    return pages;
}

TEST(PagerChipPages, ShowsAllPagesUpToSevenElseAWindowOfSeven)
{
    struct Case
    {
        const char* name;
        std::int64_t current; // counted from 1
        std::int64_t count;
        Pages pages;
    };

    // The window starts three pages before the current one and is then held between 1 and count -
    // 6. Page 10 of 20 gives 7..13, page 19 would start at 16 but is held at 14, and page 2 would
    // start at -1 but is held at 1.
    const std::vector<Case> cases = {
        {"no pages", 1, 0, {}},
        {"one page", 1, 1, {1}},
        {"four pages", 1, 4, range(1, 4)},
        {"exactly seven: no window", 7, 7, range(1, 7)},
        {"eight pages, last current", 8, 8, range(2, 8)},
        {"eight pages, first current", 1, 8, range(1, 7)},
        {"twenty, current 10", 10, 20, range(7, 13)},
        {"twenty, current 2", 2, 20, range(1, 7)},
        {"twenty, current 4: window starts at 1", 4, 20, range(1, 7)},
        {"twenty, current 5: window moves", 5, 20, range(2, 8)},
        {"twenty, current 19", 19, 20, range(14, 20)},
        {"current past the count stays in range", 25, 20, range(14, 20)},
        {"huge count", 500000, 1000000, range(499997, 500003)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::pagerChipPages(c.current, c.count), c.pages);
    }
}

TEST(PagerJumpIndex, AcceptsWholePagesWithinTheCount)
{
    struct Case
    {
        const char* name;
        const char* entry;
        std::int64_t count;
        std::optional<std::int64_t> index;
    };

    // An accepted entry comes back one lower, so "3" gives index 2. With a count of 0 even "1" is
    // refused.
    const std::vector<Case> cases = {
        {"first page", "1", 20, 0},
        {"page 3", "3", 20, 2},
        {"last page", "20", 20, 19},
        {"surrounding spaces", " 3 ", 20, 2},
        {"leading zeros", "003", 20, 2},
        {"zero", "0", 20, std::nullopt},
        {"past the last page", "21", 20, std::nullopt},
        {"empty", "", 20, std::nullopt},
        {"no pages at all", "1", 0, std::nullopt},
        {"letters", "3a", 20, std::nullopt},
        {"negative", "-1", 20, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::pagerJumpIndex(QString::fromUtf8(c.entry), c.count), c.index);
    }
}

class LitePagerTest : public ::testing::Test
{
protected:
    std::unique_ptr<qv::LitePager> makePager(const qv::PagerModel& model, bool withJump = true)
    {
        qv::LitePagerOptions options;
        // The callbacks capture the fixture, so the pager must not outlive it; the tests keep it
        // in a local.
        options.onNext = [this] { ++nexts; };
        options.onPrevious = [this] { ++previouses; };
        // Without this the jump callback stays unset, which is the case the last test needs.
        if (withJump) {
            options.onJump = [this](std::int64_t index) { jumps.push_back(index); };
        }
        auto pager = std::make_unique<qv::LitePager>(options, model);
        pager->resize(1600, 80);
        pager->show();
        return pager;
    }

    void tap(QWidget* widget)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        // Moves past the lock, so that a following tap is judged on its own and not dropped as a
        // repeat.
        clock.advance(1s);
    }

    qv::FakeClock clock;
    // Takes the clock declared above, so the order of these two members must stay: the scope is
    // then also destroyed first.
    qv::test::ScopedClock clockScope{clock};
    int nexts = 0;
    int previouses = 0;
    std::vector<std::int64_t> jumps;
};

TEST_F(LitePagerTest, FirstOfFourPages)
{
    auto pager = makePager({.pageIndex = 0, .pageCount = 4, .total = 35, .pageSize = 10});
    EXPECT_EQ(pager->summary()->text(), QStringLiteral("共 35 条  每页 10 条"));
    EXPECT_EQ(pager->shownPages(), range(1, 4));
    EXPECT_EQ(pager->chip(0)->look().fill, QColor(0x08, 0x0A, 0x14));
    EXPECT_EQ(pager->chip(1)->look().fill, QColor(Qt::white));

    // Index 0 is the first page, so this tap must be refused while the next one counts.
    tap(pager->previousArrow());
    tap(pager->nextArrow());
    EXPECT_EQ(previouses, 0);
    EXPECT_EQ(nexts, 1);

    tap(pager->chipWell(0)); // the current page does nothing
    tap(pager->chipWell(2));
    // The third chip shows page 3 and reports index 2.
    EXPECT_EQ(jumps, (std::vector<std::int64_t>{2}));
}

TEST_F(LitePagerTest, EmptyResultHasNoChipsAndRefusesEverything)
{
    auto pager = makePager({.pageIndex = 0, .pageCount = 0, .total = 0, .pageSize = 10});
    EXPECT_TRUE(pager->shownPages().empty());
    tap(pager->previousArrow());
    tap(pager->nextArrow());
    pager->jumpSection()->input()->setText(QStringLiteral("1"));
    tap(pager->jumpSection()->jumpButton());
    EXPECT_EQ(nexts + previouses, 0);
    EXPECT_TRUE(jumps.empty());
}

TEST_F(LitePagerTest, FollowsTheModelAndKeepsTheJumpEntry)
{
    auto pager = makePager({.pageIndex = 9, .pageCount = 20, .total = 200, .pageSize = 10});
    EXPECT_EQ(pager->shownPages(), range(7, 13));
    pager->jumpSection()->input()->setText(QStringLiteral("12"));
    // Index 18 is page 19, so the window moves to 14..20 while the typed entry must survive the
    // new model.
    pager->setModel({.pageIndex = 18, .pageCount = 20, .total = 200, .pageSize = 10});
    EXPECT_EQ(pager->shownPages(), range(14, 20));
    EXPECT_EQ(pager->jumpSection()->input()->text(), QStringLiteral("12"));
    tap(pager->previousArrow());
    tap(pager->nextArrow());
    EXPECT_EQ(previouses, 1);
    EXPECT_EQ(nexts, 1);
    // Index 19 is the last of 20 pages, so the next arrow must refuse and the count stays at 1.
    pager->setModel({.pageIndex = 19, .pageCount = 20, .total = 200, .pageSize = 10});
    tap(pager->nextArrow());
    EXPECT_EQ(nexts, 1);
}

TEST_F(LitePagerTest, JumpFieldTakesDigitsAndLocksEnterWithTheButton)
{
    auto pager = makePager({.pageIndex = 0, .pageCount = 20, .total = 200, .pageSize = 10});
    QLineEdit* input = pager->jumpSection()->input();
    QTest::keyClicks(input, QStringLiteral("a3b"));
    EXPECT_EQ(input->text(), QStringLiteral("3"));
    // The field already holds "3", so seven more digits would make eight; the length stops at six.
    QTest::keyClicks(input, QStringLiteral("1234567"));
    EXPECT_EQ(input->text().size(), 6);

    input->setText(QStringLiteral("3"));
    QTest::keyClick(input, Qt::Key_Return);
    clock.advance(100ms);
    // Only 100 ms after the accepted Enter, the button is still locked, so a single jump is
    // recorded.
    QTest::mouseClick(pager->jumpSection()->jumpButton(), Qt::LeftButton);
    EXPECT_EQ(jumps, (std::vector<std::int64_t>{2}));

    // Refused entries do not start the lock, and stay in the field.
    clock.advance(600ms);
    for (const char* entry : {"0", "21", ""}) {
        input->setText(QString::fromUtf8(entry));
        QTest::keyClick(input, Qt::Key_Return);
        EXPECT_EQ(input->text(), QString::fromUtf8(entry));
    }
    // The clock has not moved since the refused entries, so this jump gets through only if none of
    // them started the lock.
    input->setText(QStringLiteral("20"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(jumps, (std::vector<std::int64_t>{2, 19}));
}

TEST_F(LitePagerTest, WithoutJumpActionChipsAndJumpDoNothingButArrowsWork)
{
    // Index 1 of 5 has a neighbour on both sides, so both arrows can act.
    auto pager = makePager({.pageIndex = 1, .pageCount = 5, .total = 50, .pageSize = 10}, false);
    tap(pager->chipWell(3));
    pager->jumpSection()->input()->setText(QStringLiteral("3"));
    tap(pager->jumpSection()->jumpButton());
    tap(pager->previousArrow());
    tap(pager->nextArrow());
    EXPECT_TRUE(jumps.empty());
    EXPECT_EQ(previouses, 1);
    EXPECT_EQ(nexts, 1);
}

} // namespace
