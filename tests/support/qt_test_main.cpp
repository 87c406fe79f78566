// Test main: one QApplication on the offscreen platform, in a fixed time zone, for every test of
// the executable.
#include <QApplication>

#include <gtest/gtest.h>

#include <ctime>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Local-time rules are tested in one fixed zone (UTC+8, no daylight saving today).
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
