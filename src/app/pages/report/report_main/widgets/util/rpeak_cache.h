#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>
#include <vector>

namespace qv {

// The R-peak times of a session, kept as "AFE8_RPEAKS_v3.bin" in its plain work folder: "RKP1",
// version 3, sample rate 500, count, then count float64 unix seconds, all little-endian.
class RPeakCache
{
public:
    RPeakCache() = delete;

    [[nodiscard]] static QString cachePathOfSessionDir(const QString& sessionDir);
    static QCoro::Task<std::optional<std::vector<double>>> tryLoad(QString sessionDir);
    // Written in place; a torn cache is refused by the next load and rebuilt.
    static QCoro::Task<> save(QString sessionDir, std::vector<double> peaks);
};

// Sorted, thinned R-peak times from the session's "poslist.bin"; empty when it is missing or refused.
QCoro::Task<std::vector<double>> buildRPeaksFromPosList(QString sessionDir);

} // namespace qv
