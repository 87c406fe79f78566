/*
 * Checks the text of hex dump lines and that such a line joins the file queue only when debug
 * output is enabled.
 */
#include "common/utils/log.h"
#include "common/utils/logger_file.h"
#include "common/utils/storage_paths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv {
namespace {

TEST(Log, HexLinesCarryTheirTagAndWriteOnlyInBuildsWithDebugOutput)
{
    const std::vector<std::uint8_t> bytes = {0x0A, 0xFF, 0x00};
    EXPECT_EQ(Log::hexLine(bytes), QStringLiteral("[HEX] 0a ff 00"));
    EXPECT_EQ(Log::hexLine(bytes, QStringLiteral("MQTT75")), QStringLiteral("[MQTT75] 0a ff 00"));
    EXPECT_EQ(Log::hexLine({}), QStringLiteral("[HEX] "));

    const QTemporaryDir root;
    StoragePaths::setDataRootForTesting(root.path());
    // The queue is shared by the whole process, so leftovers from earlier tests would spoil the
    // count of 1 or 0 below.
    LoggerFile::flush();
    Log::hex(bytes);
    EXPECT_EQ(LoggerFile::queuedCount(), Log::isDebugOutputEnabled() ? 1u : 0u);
    LoggerFile::flush();
    StoragePaths::setDataRootForTesting(std::nullopt);
}

} // namespace
} // namespace qv
