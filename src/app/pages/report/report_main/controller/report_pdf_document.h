#pragma once

#include "pages/report/report_main/state/indicator_report_metrics.h"

#include <QByteArray>
#include <QDateTime>
#include <QSizeF>
#include <QString>

#include <optional>

namespace qv {

// The two faces of the report; both families are registered with the font database.
struct ReportPdfTheme
{
    QString normalFamily;
    QString boldFamily;
};

// What one report prints: the figures and when it was made. Nothing about the patient.
struct ReportPdfData
{
    QDateTime generatedAt; // local time
    IndicatorReportMetrics metrics;
};

struct ReportPdfInfo
{
    QString author;
    QString title;
    QString subject;
    QDateTime createdAt;
};

// A4 portrait in points.
inline const QSizeF kReportPdfA4{595.28, 841.89};

// Registers the two font files (TrueType, so the PDF embeds them) and names their families. Throws
// StateError naming the file that cannot be loaded.
[[nodiscard]] ReportPdfTheme loadReportPdfTheme(const QString& normalPath, const QString& boldPath);

// Lays the report out over as many pages as it needs, each with its footer, and returns the PDF's
// bytes with the information fields. Throws StateError when the writer fails.
[[nodiscard]] QByteArray buildReportPdfDocument(const ReportPdfData& data,
                                                const ReportPdfTheme& theme,
                                                const QString& displayName,
                                                const ReportPdfInfo& info,
                                                QSizeF pageSize = kReportPdfA4);

// Appends an incremental update whose information dictionary carries the fields; the writer has
// no author or subject of its own. Throws StateError when the bytes are not a PDF it can extend.
[[nodiscard]] QByteArray
appendPdfInfoDictionary(const QByteArray& pdf, const ReportPdfInfo& info, const QString& producer);

// ---- texts of the document ----

[[nodiscard]] QString formatReportDateTime(const QDateTime& time);
// "--" when absent or not finite; one decimal + suffix above 0; "-" otherwise.
[[nodiscard]] QString formatPdfVitalNumber(std::optional<double> value, const QString& suffix = {});
// One decimal + suffix when present and finite; "--" otherwise.
[[nodiscard]] QString formatPdfNumber(std::optional<double> value, const QString& suffix = {});
[[nodiscard]] QString formatReportDurationPair(std::optional<std::int64_t> total, std::optional<std::int64_t> onBed);
[[nodiscard]] bool hasValidPdfStat(const IndicatorStat& stat);
[[nodiscard]] QString buildVitalConclusionSegment(const QString& name, const IndicatorStat& stat);
[[nodiscard]] QString buildConclusionText(const ReportPdfData& data);

} // namespace qv
