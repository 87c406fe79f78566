/*
 * Checks the Chinese error text shown for a record command, chosen by status code, command type
 * and device serial number.
 */
#include "common/utils/record_command_status.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

TEST(RecordCommandErrorMessage, TextPerCommandAndCode)
{
    struct Case
    {
        const char* name;
        int code;
        int commandType;
        QString deviceSn;
        QString expected;
    };

    // Type 70 has its own texts for codes 1 to 4 and 7 to 9, while type 71 and others use a
    // general text with the code. Hex is upper case with at least two digits: 10 gives 0x0A, 0x1AB
    // stays whole. A blank serial number counts as absent and drops the device prefix, except in
    // the uploading text, which still needs 设备 as its subject.
    const std::vector<Case> cases = {
        {"start succeeded", 0, 70, "A1", ""},
        {"length or RS485", 1, 70, "A1", "设备A1开始记录失败：长度错误或RS485不可用（0x01）"},
        {"uploading, no SN keeps the subject", 2, 70, "", "设备正在上传文件，暂时无法开始记录（0x02）"},
        {"uploading, blank SN", 2, 70, "  ", "设备正在上传文件，暂时无法开始记录（0x02）"},
        {"uploading, SN trimmed", 2, 70, " A1 ", "设备A1正在上传文件，暂时无法开始记录（0x02）"},
        {"file creation", 3, 70, "", "开始记录失败：创建文件失败（0x03）"},
        {"reserved 4", 4, 70, "A1", "设备A1开始记录失败：设备返回协议保留状态码（0x04）"},
        {"reserved 8", 8, 70, "", "开始记录失败：设备返回协议保留状态码（0x08）"},
        {"protection", 7, 70, "A1", "设备A1处于保护模式，无法开始记录（0x07）"},
        {"running fault", 9, 70, "A1", "设备A1运行异常，无法开始记录（0x09）"},
        {"other start code", 10, 70, "A1", "设备A1开始记录失败，错误码：0x0A"},
        {"three hex digits", 0x1AB, 70, "", "开始记录失败，错误码：0x1AB"},
        {"stop", 31, 71, "", "结束记录失败，错误码：0x1F"},
        {"stop with SN", 2, 71, "A1", "设备A1结束记录失败，错误码：0x02"},
        {"other command", 255, 72, "", "记录操作失败，错误码：0xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recordCommandErrorMessage(c.code, c.commandType, c.deviceSn), c.expected);
    }
}

} // namespace
} // namespace qv
