/*
 * Covers a set of free helper functions: the platform name, the device name lookup, score colours,
 * reading floats from bytes, formatting byte counts and telling tablets by window size. The device
 * name has the most behaviour: it is asked from a replaceable provider, callers arriving during a
 * lookup share it, and the outcome decides whether it is kept. A text or a failure is cached,
 * while an empty result leads to a new lookup. The other helpers are checked with tables and
 * boundary values.
 */
#include "common/utils/common_util.h"
#include "plugins/platform_device_id/platform_device_id.h"
#include "test_support.h"
#include "toolkit/exception.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace {

// Answers from a script; each call takes the next answer (the last one repeats).
class FakeDeviceId : public qv::plugins::PlatformDeviceId
{
public:
    using Answer = std::variant<std::optional<QString>, qv::Exception>;

    // Needs at least one answer, because getDeviceId reads the last element without checking for
    // an empty queue.
    explicit FakeDeviceId(std::deque<Answer> answers)
        : m_answers(std::move(answers))
    {
    }

    std::optional<QString> getDeviceId() override
    {
        // Counted before a possible throw, so failed lookups are included.
        ++calls;
        // Copied rather than referenced, because pop_front below destroys the front element. The
        // last answer is never removed, which is what makes it repeat.
        const Answer answer = m_answers.size() > 1 ? m_answers.front() : m_answers.back();
        if (m_answers.size() > 1) {
            m_answers.pop_front();
        }
        if (const auto* error = std::get_if<qv::Exception>(&answer)) {
            throw *error;
        }
        return std::get<std::optional<QString>>(answer);
    }

    int calls = 0;

private:
    std::deque<Answer> m_answers;
};

class DeviceName : public ::testing::Test
{
protected:
    // The provider is global and points to a fake that lives on a test's stack, so it must not
    // stay set for the next test.
    void TearDown() override
    {
        qv::setPlatformDeviceIdProvider(nullptr);
    }
};

TEST(PlatformName, IsTheStationIdentityText)
{
    EXPECT_EQ(qv::getPlatformName(), "windows");
}

TEST_F(DeviceName, CallersDuringOneLookupShareIt)
{
    FakeDeviceId fake({std::optional<QString>(QStringLiteral("  machine-1 \n"))});
    qv::setPlatformDeviceIdProvider(&fake);

    // Both calls are made before either is awaited; awaiting the first one here would finish the
    // lookup and leave nothing to share.
    auto first = qv::getDeviceName();
    auto second = qv::getDeviceName();
    // The platform answers later, so both calls are waiting on the same lookup now.
    EXPECT_EQ(fake.calls, 0);

    EXPECT_EQ(qv::test::await(std::move(first)), "machine-1");
    EXPECT_EQ(qv::test::await(std::move(second)), "machine-1");
    // This call comes after the lookup has finished and is served from the cached name, so the
    // count stays at 1. The padding and line break of the raw answer are trimmed away.
    EXPECT_EQ(qv::test::await(qv::getDeviceName()), "machine-1");
    EXPECT_EQ(fake.calls, 1);
}

TEST_F(DeviceName, EmptyResultIsAskedForAgain)
{
    FakeDeviceId fake({std::optional<QString>(),
                       std::optional<QString>(QStringLiteral("   ")),
                       std::optional<QString>(QStringLiteral("machine-2"))});
    // When the tests share one process, an earlier one may have left a cached name. The checks
    // below therefore rely on a provider change also dropping that result.
    qv::setPlatformDeviceIdProvider(&fake);

    auto first = qv::getDeviceName();
    auto sharing = qv::getDeviceName();
    EXPECT_EQ(qv::test::await(std::move(first)), "");
    EXPECT_EQ(qv::test::await(std::move(sharing)), "");
    // Both waiting callers got the same empty answer from one lookup; it is shared with them but
    // not kept for later calls.
    EXPECT_EQ(fake.calls, 1);

    // The blank text is trimmed to empty, so it counts as no result and the next call asks a third
    // time. Only "machine-2" is kept, and the call after it adds no lookup.
    EXPECT_EQ(qv::test::await(qv::getDeviceName()), "");
    EXPECT_EQ(fake.calls, 2);
    EXPECT_EQ(qv::test::await(qv::getDeviceName()), "machine-2");
    EXPECT_EQ(qv::test::await(qv::getDeviceName()), "machine-2");
    EXPECT_EQ(fake.calls, 3);
}

TEST_F(DeviceName, FailureStaysCached)
{
    // The second answer would only be handed out by a retry, so a count of 1 together with the
    // repeated exception shows that none took place.
    FakeDeviceId fake(
        {qv::Exception(QStringLiteral("no registry access")), std::optional<QString>(QStringLiteral("machine-3"))});
    qv::setPlatformDeviceIdProvider(&fake);

    auto first = qv::getDeviceName();
    auto second = qv::getDeviceName();
    // The tasks can only be moved, not copied, so the loop goes over pointers and moves each one
    // into its await.
    for (auto* task : {&first, &second}) {
        try {
            (void)qv::test::await(std::move(*task));
            ADD_FAILURE() << "the lookup's failure must reach every caller";
        } catch (const qv::Exception& e) {
            EXPECT_EQ(e.message(), "no registry access");
        }
    }
    EXPECT_THROW((void)qv::test::await(qv::getDeviceName()), qv::Exception);
    EXPECT_EQ(fake.calls, 1);
}

TEST_F(DeviceName, FailsWithoutAPlugin)
{
    qv::setPlatformDeviceIdProvider(nullptr);
    EXPECT_THROW((void)qv::test::await(qv::getDeviceName()), qv::StateError);
}

TEST(ScoreColor, BandsAtThreeAndSeven)
{
    const QColor grey(0xD0, 0xD0, 0xD0);
    const QColor green(0x2E, 0x7D, 0x32);
    const QColor cyan(0x00, 0xAC, 0xC1);

    struct Case
    {
        const char* name;
        double score;
        QColor expected;
    };

    // The bands include their lower edge: 3 is green and 7 is cyan. Values that are not finite are
    // grey, even plus infinity, which a plain comparison with 7 would make cyan.
    const std::vector<Case> cases = {
        {"below three", 2.99, grey},
        {"negative", -1, grey},
        {"three", 3, green},
        {"just below seven", 6.99, green},
        {"seven", 7, cyan},
        {"ten", 10, cyan},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), grey},
        {"infinite", std::numeric_limits<double>::infinity(), grey},
        {"minus infinite", -std::numeric_limits<double>::infinity(), grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor color = qv::getScoreColor(c.score);
        EXPECT_EQ(color, c.expected);
        EXPECT_EQ(color.alpha(), 255);
    }
}

TEST(F32le, ReadsLittleEndianSinglesAtTheOffset)
{
    // 1.5f is 0x3FC00000; -2.25f is 0xC0100000.
    const std::vector<std::uint8_t> buffer = {0xAA, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x10, 0xC0};
    const std::span<const std::uint8_t> bytes(buffer);
    // The leading 0xAA shifts the values to odd offsets, so the read cannot depend on alignment.
    // The bytes 00 00 C0 3F from offset 1 form 0x3FC00000, lowest byte first.
    EXPECT_EQ(qv::f32le(bytes, 1), 1.5);
    EXPECT_EQ(qv::f32le(bytes, 5), -2.25);
    // A view into a larger buffer counts from its own start.
    EXPECT_EQ(qv::f32le(bytes.subspan(1), 0), 1.5);
    // A read needs four bytes: 6 + 4 = 10 exceeds the 9 in the buffer.
    EXPECT_THROW((void)qv::f32le(bytes, 6), qv::RangeError);
    EXPECT_THROW((void)qv::f32le(bytes, 100), qv::RangeError);
    // The limit is the view's length, not that of the buffer behind it: 1 + 4 = 5 is more than 4.
    EXPECT_THROW((void)qv::f32le(bytes.subspan(0, 4), 1), qv::RangeError);

    const QByteArray array(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(buffer.size()));
    EXPECT_EQ(qv::f32le(array, 5), -2.25);
    EXPECT_THROW((void)qv::f32le(array, -1), qv::RangeError);
    EXPECT_THROW((void)qv::f32le(QByteArray(), 0), qv::RangeError);

    // These bytes form 0x7FC00000, a NaN, which is returned as a value and not treated as an
    // error.
    const std::vector<std::uint8_t> nan = {0x00, 0x00, 0xC0, 0x7F};
    EXPECT_TRUE(std::isnan(qv::f32le(nan, 0)));
}

TEST(FormatBytes, PicksTheUnitAndDecimals)
{
    constexpr std::int64_t kib = 1024;
    constexpr std::int64_t mib = kib * kib;
    constexpr std::int64_t tib = mib * mib;

    struct Case
    {
        const char* name;
        std::int64_t bytes;
        int fractionDigits;
        QString expected;
    };

    // The unit is picked from the exact count before rounding, so one byte less than a megabyte is
    // still shown as 1024.00 KB. 1152/1024 = 1.125 is an exact tie and gives 1.13. The largest
    // count is just under 2^63, and 2^63 / 2^40 = 8388608. Zero and negative counts give a plain
    // "0 KB" whatever the number of decimals.
    const std::vector<Case> cases = {
        {"zero", 0, 2, "0 KB"},
        {"negative", -5, 2, "0 KB"},
        {"one byte", 1, 2, "0.00 KB"},
        {"one and a half KB", 1536, 2, "1.50 KB"},
        {"a tie rounds up", 1152, 2, "1.13 KB"},
        {"just below one MB", mib - 1, 2, "1024.00 KB"},
        {"one MB", mib, 2, "1.00 MB"},
        {"one and a half MB with one decimal", 1572864, 1, "1.5 MB"},
        {"no decimals", 1536, 0, "2 KB"},
        {"one GB", 1024 * mib, 2, "1.00 GB"},
        {"just below one TB", tib - mib, 2, "1024.00 GB"},
        {"one TB", tib, 2, "1.00 TB"},
        {"beyond TB stays in TB", 2048 * tib, 2, "2048.00 TB"},
        {"largest count", std::numeric_limits<std::int64_t>::max(), 0, "8388608 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::formatBytesToMBGBTB(c.bytes, c.fractionDigits), c.expected);
    }
    EXPECT_THROW((void)qv::formatBytesToMBGBTB(1, -1), qv::RangeError);
}

TEST(IsTablet, DiagonalAboveElevenHundred)
{
    // The diagonal is what counts: 1024 x 768 gives 1280, and 800 x 600 gives 1000.
    EXPECT_TRUE(qv::isTablet(QSizeF(1024, 768)));
    EXPECT_FALSE(qv::isTablet(QSizeF(800, 600)));
    // 660-880-1100: exactly at the limit is not above it.
    EXPECT_FALSE(qv::isTablet(QSizeF(880, 660)));
    EXPECT_TRUE(qv::isTablet(QSizeF(880, 660.5)));

    QWidget window;
    window.resize(1280, 800);
    // Declared after its parent, so it is destroyed first and detaches itself; in the other order
    // the window would try to delete an object on the stack.
    QWidget child(&window);
    child.resize(10, 10);
    // The child measures only 10 x 10, so the answer comes from its window, whose diagonal is
    // about 1509. After the resize to 640 x 480 it is 800.
    EXPECT_TRUE(qv::isTablet(&child));
    window.resize(640, 480);
    EXPECT_FALSE(qv::isTablet(&child));
    // A null widget counts as no tablet; the cast selects the widget overload.
    EXPECT_FALSE(qv::isTablet(static_cast<const QWidget*>(nullptr)));
}

} // namespace
