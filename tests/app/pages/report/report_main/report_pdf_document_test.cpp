/*
 * Checks the report's number and text formatting and the PDF built from it, down to the finished
 * file. The formatting tests compare return values with literal strings. The document tests go the
 * long way round: the fixture builds a PDF, writes it into a temporary folder, and external
 * poppler programs read it back as text, font list, properties or picture. Those programs are
 * started by bare name, so they have to be found on the search path of the test process.
 */
#include "common/style/app_theme.h"
#include "global/global.h"
#include "pages/report/report_main/controller/report_number_format.h"
#include "pages/report/report_main/controller/report_pdf_document.h"
#include "save_picture.h"
#include "toolkit/exception.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

const QString kUnit = QStringLiteral(" 次/分钟");

// Loads both font files anew on each call, so no test depends on a theme another test has used.
ReportPdfTheme theme()
{
    return loadReportPdfTheme(AppTheme::assetFontPath(AppTheme::kRegularFontFile),
                              AppTheme::assetFontPath(AppTheme::kBoldFontFile));
}

// Runs one of the poppler tools; its standard output.
QString run(const QString& tool, const QStringList& arguments)
{
    // The checks are EXPECT because a fatal assertion cannot be used in a function that returns a
    // value. A tool that cannot be started also ends here, as waitForFinished then returns false;
    // the caller gets whatever output there was.
    QProcess process;
    process.start(tool, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << tool.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << tool.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Extracted text breaks and pads lines as the layout falls, so long sentences are compared without
// any whitespace. The space inside "72.3 次/分钟" goes too, and expectations on such text must be
// written without it.
QString withoutSpace(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// Gives each test its own folder and the step from metrics to a PDF on disk.
class ReportPdfDocumentTest : public ::testing::Test
{
protected:
    // Writes the document for the metrics and returns its path.
    QString write(const IndicatorReportMetrics& metrics,
                  const QString& displayName = QStringLiteral("Tavrin"),
                  QSizeF page = kReportPdfA4,
                  const QString& name = QStringLiteral("report.pdf"))
    {
        // One fixed moment serves as both the report's time and the document's, so the printed
        // "2025/03/01 08:15" can be expected literally.
        const QDateTime at(QDate(2025, 3, 1), QTime(8, 15));
        const ReportPdfData data{at, metrics};
        const ReportPdfInfo info{displayName, QStringLiteral("数据报告"), QStringLiteral("数据报告"), at};
        const QByteArray bytes = buildReportPdfDocument(data, theme(), displayName, info, page);
        const QString path = m_dir.filePath(name);
        // The file is closed by its destructor when the function returns, so the bytes are on disk
        // before a caller hands the path to a tool.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Removed together with the fixture: a returned path is valid only within its test.
    QTemporaryDir m_dir;
};

TEST(ReportNumberFormat, OneDecimalRoundsTheStoredValueWithTiesUp)
{
    // The binary value decides, not the decimal literal. 0.25 is exact, a true tie, and goes up to
    // 0.3; 0.35 and 0.15 are stored slightly below the tie and go down, 0.05 slightly above and
    // goes up. Up means towards positive infinity, so -0.25 gives -0.2. A result of zero loses its
    // minus sign (-0.04), and 1e20, beyond 64-bit integers, is still written out in full.
    const std::vector<std::pair<double, const char*>> cases = {
        {0.25, "0.3"},
        {0.35, "0.3"},
        {72.26, "72.3"},
        {72.456, "72.5"},
        {101.04, "101.0"},
        {55.0, "55.0"},
        {0.0, "0.0"},
        {0.05, "0.1"},
        {0.15, "0.1"},
        {2.675, "2.7"},
        {-0.25, "-0.2"},
        {-0.04, "0.0"},
        {99.95, "100.0"},
        {1e20, "100000000000000000000.0"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(formatOneDecimal(value), QString::fromLatin1(text));
    }
}

TEST(ReportPdfTexts, NumbersDurationsAndConclusion)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two kinds of absence are kept apart: a missing or NaN value reads "--", while a vital sign
    // of zero or below reads "-" because it is no reading. The plain formatter prints zero as a
    // figure.
    EXPECT_EQ(formatPdfVitalNumber(std::nullopt, kUnit), QStringLiteral("--"));
    EXPECT_EQ(formatPdfVitalNumber(nan, kUnit), QStringLiteral("--"));
    EXPECT_EQ(formatPdfVitalNumber(0.0, kUnit), QStringLiteral("-"));
    EXPECT_EQ(formatPdfVitalNumber(-3.0), QStringLiteral("-"));
    EXPECT_EQ(formatPdfVitalNumber(72.26, kUnit), QStringLiteral("72.3 次/分钟"));
    EXPECT_EQ(formatPdfNumber(0.0, kUnit), QStringLiteral("0.0 次/分钟"));
    EXPECT_EQ(formatPdfNumber(nan), QStringLiteral("--"));
    // The first argument is the total and is printed last: 7200 and 3600 give one hour of two. A
    // total of zero or a missing part turns the whole pair into "--".
    EXPECT_EQ(formatReportDurationPair(0, 3600), QStringLiteral("--"));
    EXPECT_EQ(formatReportDurationPair(7200, std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(formatReportDurationPair(7200, 3600), QStringLiteral("01:00:00/02:00:00"));
    // Seconds are cut off, not rounded: 08:05:59 stays 08:05.
    EXPECT_EQ(formatReportDateTime(QDateTime(QDate(2025, 3, 1), QTime(8, 5, 59))), QStringLiteral("2025/03/01 08:05"));

    EXPECT_EQ(buildConclusionText({QDateTime::currentDateTime(), {}}),
              QStringLiteral("本次记录采集时长--，在床时长--，离床时长--；体动总数为--次，体动频率为--。"
                             "心率暂无有效统计结果。呼吸率暂无有效统计结果。"
                             "当前记录暂无足够的有效统计数据，建议延长采集时长或检查信号质量后重新生成报告。"));
    IndicatorReportMetrics respOnly;
    respOnly.respStat = {16.0, 12.0, 20.0, 2.0};
    // Zeros count as no valid result, the same as missing values. One valid group, here
    // respiration, is enough to drop the closing advice seen in the empty case above.
    respOnly.hrStat = {0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(
        buildConclusionText({QDateTime::currentDateTime(), respOnly}),
        QStringLiteral("本次记录采集时长--，在床时长--，离床时长--；体动总数为--次，体动频率为--。"
                       "心率暂无有效统计结果。呼吸率平均值为16.0次/分钟，最低值12.0次/分钟，最高值20.0次/分钟。"));
}

TEST_F(ReportPdfDocumentTest, TheReportPrintsItsFiguresWithEmbeddedFontsOnA4)
{
    // 72.26, 101.04 and the exact tie 16.25 need rounding to 72.3, 101.0 and 16.3. The zero
    // minimum and the missing variability of respiration exercise both ways to an empty cell.
    IndicatorReportMetrics m;
    m.hrStat = {72.26, 55.0, 101.04, 8.0};
    m.respStat = {16.25, 0.0, 22.0, std::nullopt};
    m.durationSeconds = 7200;
    m.onBedSeconds = 3600;
    m.offBedSeconds = 3600;
    m.motionCount = 30;
    m.motionPerMinute = 2.5;
    const QString path = write(m);

    // The -layout option keeps the gap between number and unit, so these strings are matched with
    // their space.
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    for (const char* expected : {"数据报告",
                                 "概要",
                                 "心率指标",
                                 "呼吸指标",
                                 "结论",
                                 "采集时长",
                                 "总在床/总时长",
                                 "01:00:00/02:00:00",
                                 "体动频率",
                                 "2.5 次/分钟",
                                 "72.3 次/分钟",
                                 "55.0 次/分钟",
                                 "101.0 次/分钟",
                                 "8.0 次/分钟",
                                 "16.3 次/分钟",
                                 "22.0 次/分钟",
                                 "报告时间",
                                 "2025/03/01 08:15",
                                 "Tavrin · 报告须经医生审阅"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    }
    // Respiration's minimum 0 is no reading ("-"), its missing variability the table's empty "-".
    const QString flat =
        withoutSpace(run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), path, QStringLiteral("-")}));
    EXPECT_TRUE(flat.contains(QStringLiteral("平均值16.3次/分钟最低值-最高值22.0次/分钟变异性-")))
        << flat.toStdString();
    EXPECT_TRUE(flat.contains(QStringLiteral("心率平均值为72.3次/分钟，最低值55.0次/分钟，最高值101.0次/分钟。")));
    EXPECT_TRUE(flat.contains(QStringLiteral("医生签名：________________________")));
    EXPECT_TRUE(flat.contains(QStringLiteral("第1页")));
    EXPECT_TRUE(flat.contains(QStringLiteral("说明：本报告依据当前数据报告页面可用指标自动生成")));
    // The advice to record longer must stay away as soon as there are figures.
    EXPECT_FALSE(flat.contains(QStringLiteral("当前记录暂无足够的有效统计数据")));

    // Two embedded faces of the station's font, a real bold beside the regular one.
    const QString fonts = run(QStringLiteral("pdffonts"), {path});
    // pdffonts begins with a heading and a line of dashes; what remains is one row for each font.
    const QStringList rows = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(rows.size(), 2) << fonts.toStdString();
    QStringList faces;
    for (const QString& row : rows) {
        // The first column is the font name. An embedded subset carries a tag and a plus sign in
        // front, and taking the part after the last plus drops it.
        faces << row.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('+'), -1);
    }
    faces.sort();
    EXPECT_EQ(faces, (QStringList{QStringLiteral("NotoSansCJKscTT-Bold"), QStringLiteral("NotoSansCJKscTT-Regular")}))
        << fonts.toStdString();
    for (const QString& row : rows) {
        EXPECT_TRUE(row.contains(QStringLiteral("CID TrueType"))) << row.toStdString();
        // Read from the end of the row, the columns are embedded, subset, unicode and the two
        // numbers of the object ID. Only the first of the three flags has to be "yes".
        EXPECT_TRUE(
            row.contains(QRegularExpression(QStringLiteral("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+\\s+\\d+\\s*$"))))
            << "embedded: " << row.toStdString();
    }

    const QString info = run(QStringLiteral("pdfinfo"), {path});
    // A4 is about 595.28 by 841.89 points; the pattern accepts the height cut to 841 or rounded to
    // 842.
    EXPECT_TRUE(info.contains(
        QRegularExpression(QStringLiteral("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)"))))
        << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+数据报告\\n")))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Subject:\\s+数据报告\\n"))));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Author:\\s+Tavrin\\n"))));
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))));

    // Page 1 as a picture to look at.
    const QString prefix = QDir(test::pictureFolder()).filePath(QStringLiteral("report_pdf_page"));
    // With -singlefile the output is the prefix plus ".png" without a page number, which is the
    // name checked below.
    run(QStringLiteral("pdftoppm"),
        {QStringLiteral("-png"),
         QStringLiteral("-r"),
         QStringLiteral("80"),
         QStringLiteral("-f"),
         QStringLiteral("1"),
         QStringLiteral("-l"),
         QStringLiteral("1"),
         QStringLiteral("-singlefile"),
         path,
         prefix});
    EXPECT_TRUE(QFile::exists(prefix + QStringLiteral(".png")));
}

TEST_F(ReportPdfDocumentTest, EmptyFiguresReadAsDashesAndNoPatientIsPrinted)
{
    const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), write({}), QStringLiteral("-")});
    const QString flat = withoutSpace(text);
    EXPECT_TRUE(
        flat.contains(QStringLiteral("本次记录采集时长--，在床时长--，离床时长--；体动总数为--次，体动频率为--。"
                                     "心率暂无有效统计结果。呼吸率暂无有效统计结果。当前记录暂无足够的有效统计数据")));
    // Heart rate rows "--", respiration rows "-".
    EXPECT_EQ(flat.count(QStringLiteral("平均值-最低值-最高值-变异性-")), 1) << flat.toStdString();
    EXPECT_EQ(flat.count(QStringLiteral("平均值--最低值--最高值--变异性--")), 1) << flat.toStdString();
    // Neither the personal data nor its labels may appear in the printed text.
    for (const char* absent : {"张", "患者", "病人", "床号"}) {
        EXPECT_FALSE(text.contains(QString::fromUtf8(absent))) << absent;
    }
}

TEST_F(ReportPdfDocumentTest, EachEditionSignsWithItsOwnName)
{
    for (const AppEdition edition : {AppEdition::simple, AppEdition::full}) {
        // With an empty name given, the edition alone decides the result.
        const QString name = Global::resolveDisplayName(QString(), edition);
        SCOPED_TRACE(name.toStdString());
        // The file is named after the edition, so the second document does not replace the first.
        const QString path = write({}, name, kReportPdfA4, name + QStringLiteral(".pdf"));
        const QString text = run(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        EXPECT_TRUE(text.contains(name + QStringLiteral(" · 报告须经医生审阅")));
        const QString info = run(QStringLiteral("pdfinfo"), {path});
        EXPECT_TRUE(
            info.contains(QRegularExpression(QStringLiteral("Author:\\s+") + QRegularExpression::escape(name))));
    }
    // Without this the loop would also pass if both editions shared one name.
    EXPECT_NE(Global::resolveDisplayName(QString(), AppEdition::simple),
              Global::resolveDisplayName(QString(), AppEdition::full));
}

TEST_F(ReportPdfDocumentTest, ContentThatDoesNotFitContinuesOnTheNextPage)
{
    // 360 points is less than half the height of A4, so even the report without figures needs a
    // second page.
    const QString path = write({}, QStringLiteral("Tavrin"), QSizeF(595.28, 360));
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(pages.hasMatch());
    // The exact number of pages is left open, as it depends on the layout.
    EXPECT_GE(pages.captured(1).toInt(), 2);
    const QString second = run(QStringLiteral("pdftotext"),
                               {QStringLiteral("-f"),
                                QStringLiteral("2"),
                                QStringLiteral("-l"),
                                QStringLiteral("2"),
                                path,
                                QStringLiteral("-")});
    // Reading page 2 alone shows that the footer counts on instead of repeating the first page's
    // number.
    EXPECT_TRUE(withoutSpace(second).contains(QStringLiteral("第2页"))) << second.toStdString();
    EXPECT_FALSE(withoutSpace(second).contains(QStringLiteral("第1页")));
}

TEST(ReportPdfFonts, AFontFileThatIsNotThereFails)
{
    // The bold file exists, so the exception can only come from the missing regular one.
    EXPECT_THROW((void)loadReportPdfTheme(QStringLiteral("/nonexistent/font.ttf"),
                                          AppTheme::assetFontPath(AppTheme::kBoldFontFile)),
                 Exception);
}

} // namespace
} // namespace qv
