/*
 * Pins the pure rules behind the application sidebar by calling them with literal inputs: the
 * menu, the ward label, transfer totals, certificate warnings and the popup size. The transfer
 * cases build small device trees with the two helpers and push each one through the count, the
 * overall fraction and the percentage in turn. No state is shared between tests, so they can run
 * in any order. Loops name the current case with SCOPED_TRACE, since a failure would otherwise not
 * show which row it came from.
 */
#include "pages/application/application_sidebar_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// A size of 0 makes the session unsized, which decides whether progress is averaged by size or
// plainly. Status 4 marks a cancelled session in the cases below.
SessionMeta sidebarSession(const QString& name, int progress, std::int64_t size = 0, int status = 0)
{
    SessionMeta s;
    s.name = name;
    s.progress = progress;
    s.fileSize = size;
    s.uploadStatus = status;
    return s;
}

DirectoryResult sidebarDevice(const QString& sn, std::vector<SessionMeta> sessions)
{
    DirectoryResult r;
    r.sn = sn;
    // A device without sessions gets no group at all, not an empty one, and such an entry counts
    // as one ongoing transfer.
    if (!sessions.empty()) {
        r.groups.push_back(DirGroup{.parentDir = QStringLiteral("P1"), .children = std::move(sessions)});
    }
    return r;
}

TEST(ApplicationSidebarRules, MenuItemsAreTheSevenPagesInOrder)
{
    const auto items = buildApplicationSidebarMenuItems();
    ASSERT_EQ(items.size(), 7U);
    EXPECT_EQ(items[0], (ApplicationSidebarMenuItem{"home.png", "主页"}));
    EXPECT_EQ(items[4], (ApplicationSidebarMenuItem{"bluttooth.png", "蓝牙预览"}));
    EXPECT_EQ(items[5].label, QStringLiteral("设置"));
    EXPECT_EQ(items[6], (ApplicationSidebarMenuItem{"help.png", "帮助中心"}));
}

TEST(ApplicationSidebarRules, WardLabel)
{
    // A true first argument gives an empty label whatever the name is; the fallback text appears
    // only when it is false and the name is blank after trimming.
    EXPECT_EQ(resolveApplicationSidebarWardLabel(true, QStringLiteral("心内科")), QString());
    EXPECT_EQ(resolveApplicationSidebarWardLabel(false, QStringLiteral("  心内科 ")), QStringLiteral("心内科"));
    EXPECT_EQ(resolveApplicationSidebarWardLabel(false, QStringLiteral("   ")), QStringLiteral("未配置科室"));
}

TEST(ApplicationSidebarRules, OngoingCountAndOverallProgress)
{
    struct Case
    {
        const char* name;
        std::vector<DirectoryResult> list;
        int ongoing;
        double progress;
        int percent;
    };

    // With sizes the result is weighted: (50 × 100 + 100 × 300) / 400 = 87.5 %, so 0.875, shown as
    // 88. Adding the unsized session at 0 % raises the ongoing count to 2 but leaves the fraction
    // alone. In the clamping case 150 becomes 100 and -20 becomes 0, giving a mean of 0.5 with one
    // session still unfinished.
    const std::vector<Case> cases = {
        {"empty list", {}, 0, 0, 0},
        {"entries without sessions count themselves", {sidebarDevice("A", {}), sidebarDevice("B", {})}, 2, 0, 0},
        {"sized sessions weigh by size",
         {sidebarDevice("A", {sidebarSession("a", 50, 100), sidebarSession("b", 100, 300)})},
         1,
         0.875,
         88},
        {"an unsized session is ignored once any is sized",
         {sidebarDevice("A", {sidebarSession("a", 50, 100), sidebarSession("b", 100, 300), sidebarSession("c", 0)})},
         2,
         0.875,
         88},
        {"only unsized sessions take the plain mean",
         {sidebarDevice("A", {sidebarSession("a", 20), sidebarSession("b", 40)})},
         2,
         0.3,
         30},
        {"progress is clamped per session",
         {sidebarDevice("A", {sidebarSession("a", 150), sidebarSession("b", -20)})},
         1,
         0.5,
         50},
        {"cancelled sessions count nowhere",
         {sidebarDevice("A", {sidebarSession("a", 10, 100, 4), sidebarSession("b", 100, 100)})},
         0,
         1.0,
         100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countApplicationSidebarOngoingTransfers(c.list), c.ongoing);
        EXPECT_NEAR(calculateApplicationSidebarOverallTransferProgress01(c.list), c.progress, 1e-9);
        EXPECT_EQ(applicationSidebarTransferPercent(calculateApplicationSidebarOverallTransferProgress01(c.list)),
                  c.percent);
    }
    // 0.125 is exact in binary, so 12.5 is a true tie; rounding half to even would give 12.
    EXPECT_EQ(applicationSidebarTransferPercent(0.125), 13); // halves away from zero
    EXPECT_EQ(applicationSidebarTransferPercent(2), 100);
}

TEST(ApplicationSidebarRules, CertificateWarningMessage)
{
    struct Case
    {
        const char* name;
        QString raw;
        QString shown;
    };

    // Input is trimmed, and text that already carries either prefix keeps it instead of getting a
    // second one.
    const std::vector<Case> cases = {
        {"empty", "", "证书问题：证书未配置或者已过期，请联系运维人员更新"},
        {"local file name in any case", "cannot read CLIENT.KEY.PEM", "本机证书问题：cannot read CLIENT.KEY.PEM"},
        {"local Chinese", "私钥读取失败", "本机证书问题：私钥读取失败"},
        {"server handshake", "HandshakeException: bad", "证书问题：HandshakeException: bad"},
        {"already prefixed", "  证书问题：过期 ", "证书问题：过期"},
        {"already local", "本机证书问题：x", "本机证书问题：x"},
        {"no rule matches", "something odd", "证书问题：something odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveApplicationSidebarCertificateWarningMessage(c.raw), c.shown);
    }
    // An unmatched text is shown with the same prefix as a server problem, so only the source
    // tells the two apart.
    EXPECT_EQ(resolveApplicationSidebarCertificateIssueSource(QStringLiteral("something odd")),
              ApplicationSidebarCertificateIssueSource::unknown);
    EXPECT_EQ(resolveApplicationSidebarCertificateIssueSource(QStringLiteral("证书签发失败")),
              ApplicationSidebarCertificateIssueSource::server);
}

TEST(ApplicationSidebarRules, PopupPanelSize)
{
    // Preferred size is 1200 × 800 width-scaled units.
    EXPECT_EQ(resolveApplicationSidebarPopupPanelSize({600, 400}, {1280, 720}, 64), QSizeF(600, 400));
    // The preferred height of 250 is raised to the minimum of 320.
    EXPECT_EQ(resolveApplicationSidebarPopupPanelSize({375, 250}, {800, 600}, 40), QSizeF(375, 320));
    // The width is cut to 400 - 2 × 20 = 360. The height would be 300 - 2 × 20 = 260, but the
    // minimum of 320 wins even though it exceeds the window.
    EXPECT_EQ(resolveApplicationSidebarPopupPanelSize({600, 400}, {400, 300}, 20), QSizeF(360, 320));
}

} // namespace
} // namespace qv
