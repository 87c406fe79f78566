/*
 * Pins the text that formatDeleteFailureMessage builds from a back-end's refusal to delete
 * something. A table runs each message through both label variants, and a second test covers
 * messages grouped by device, where a third argument decides whether the grouping survives.
 */
#include "pages/admin_center/delete_failure_message.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(DeleteFailureMessage, WorkedExamplesInBothLabelVariants)
{
    struct Case
    {
        const char* name;
        std::optional<QString> message;
        QString rooms;
        QString wards;
    };

    // Left null to mean that both variants expect the same text; the loop then compares the wards
    // result with the rooms column. A row needs its own wards text only where the labels differ,
    // as for 人员 and 负责人.
    const QString same;
    // In "rooms listed" the leading 删除失败 goes, the binding sentence is put in front, and the ASCII
    // colon and comma become full-width. 责任人 and 负责人 map to one label, so "both manager labels
    // once" ends with two equal entries and keeps one.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, QStringLiteral("删除失败，请稍后重试"), same},
        {"blank", QStringLiteral("  \n "), QStringLiteral("删除失败，请稍后重试"), same},
        {"rooms listed",
         QStringLiteral("删除失败: 已绑定房间: 101, 102"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定房间：101，102"),
         same},
        {"manager label",
         QStringLiteral("已绑定责任人 : A"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定人员：A"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定负责人：A")},
        {"both manager labels once",
         QStringLiteral("已绑定负责人：A；已绑定责任人：A"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定人员：A"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定负责人：A")},
        {"brackets",
         QStringLiteral("已绑定设备：SN001 (101)"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定设备：SN001 （101）"),
         same},
        {"line break",
         QStringLiteral("已绑定房间：101\n已绑定设备：SN001"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定房间：101；已绑定设备：SN001"),
         same},
        {"linked things",
         QStringLiteral("当前病区存在关联的设备、病人，无法删除"),
         QStringLiteral("存在绑定关系，禁止删除。当前科室已关联设备、病人。"),
         same},
        {"bare refusal",
         QStringLiteral("删除失败，存在绑定关系，禁止删除"),
         QStringLiteral("存在绑定关系，禁止删除。"),
         same},
        {"refusal with advice",
         QStringLiteral("删除失败：存在绑定关系，禁止删除；请先解绑设备"),
         QStringLiteral("存在绑定关系，禁止删除。请先解绑设备。"),
         same},
        {"linked data",
         QStringLiteral("该科室下存在关联数据，无法删除"),
         QStringLiteral("存在绑定关系，禁止删除。该科室下存在关联数据，无法删除。"),
         same},
        {"other", QStringLiteral("服务器内部错误"), QStringLiteral("服务器内部错误"), same},
        // The ideographic space is white space too.
        {"ideographic blanks",
         QStringLiteral("已绑定房间\u3000：\u3000101\u3000,\u3000102"),
         QStringLiteral("存在绑定关系，禁止删除。已绑定房间：101，102"),
         same},
        {"ideographic blank only", QStringLiteral("\u3000"), QStringLiteral("删除失败，请稍后重试"), same},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, since all rows share the same two expectations.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDeleteFailureMessage(c.message, DeleteFailureLabels::rooms), c.rooms);
        EXPECT_EQ(formatDeleteFailureMessage(c.message, DeleteFailureLabels::wards),
                  c.wards.isNull() ? c.rooms : c.wards);
    }
}

TEST(DeleteFailureMessage, DeviceGroupsPassThroughOnlyOnTheDevicePage)
{
    // Mixes ASCII and full-width colons, so both calls also check that punctuation is normalised.
    const QString grouped = QStringLiteral("设备 监护1 : 已绑定房间: 301；设备 监护2：已绑定病人：张伟");
    EXPECT_EQ(formatDeleteFailureMessage(grouped, DeleteFailureLabels::rooms, true),
              QStringLiteral("设备 监护1：已绑定房间：301；设备 监护2：已绑定病人：张伟"));
    // Without the flag the device names are dropped and the bindings follow the usual sentence,
    // joined by ；.
    EXPECT_EQ(formatDeleteFailureMessage(grouped, DeleteFailureLabels::rooms, false),
              QStringLiteral("存在绑定关系，禁止删除。已绑定房间：301；已绑定病人：张伟"));
}

} // namespace
} // namespace qv
