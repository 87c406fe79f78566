/*
 * Gives the tests a way to run the controller's metric load, file choice, PDF build and report
 * naming, and to set the fonts and page size that it holds. Each member forwards to the controller
 * without logic of its own, so results are the controller's. Font and page setters are meant to be
 * called before the PDF is built.
 */
#pragma once

#include "common/apis/http_types.h"
#include "pages/report/report_main/controller/report_main_controller.h"

#include <memory>

namespace qv {

// Reaches the report controller's metrics, PDF and export steps from the tests.
struct ReportMetricsTestPeer
{
    using C = ReportMainController;

    static QCoro::Task<> loadMetrics(C& c, std::vector<StorageSessionModel> sessions)
    {
        return c.loadMetricsFromSelectedSessions(std::move(sessions));
    }

    // Returns a shared copy, so a test can still ask a token for its state after the controller
    // has dropped it; null when the controller holds none.
    static std::shared_ptr<HttpCancelToken> metricToken(const C& c)
    {
        return c.m_metricFileToken;
    }

    static std::vector<SessionDownloadUrlDto> select(const std::vector<SessionDownloadUrlDto>& entries)
    {
        return C::selectIndicatorMetricFiles(entries);
    }

    static QCoro::Task<QByteArray> buildReportPdf(C& c)
    {
        return c.buildReportPdf();
    }

    static void setReportFonts(C& c, QString regular, QString bold)
    {
        c.m_reportFontRegular = std::move(regular);
        c.m_reportFontBold = std::move(bold);
    }

    // Tells only whether a theme is stored and does not cause one to be built.
    static bool hasCachedTheme(const C& c)
    {
        return c.m_pdfTheme.has_value();
    }

    static void setReportPageSize(C& c, QSizeF size)
    {
        c.m_reportPageSize = size;
    }

    static QString artifactId(const QString& baseName, const QString& pdfSha256, const QString& sessionId)
    {
        return C::buildReportArtifactId(baseName, pdfSha256, sessionId);
    }

    static QString canonicalDigest(const std::map<QString, QString>& map)
    {
        return C::sha256OfCanonicalStringMap(map);
    }

    static QString baseName()
    {
        return C::buildReportFileBaseName();
    }

    static QString tempBaseName(const QString& baseName)
    {
        return C::buildReportTempFileBaseName(baseName);
    }
};

} // namespace qv
