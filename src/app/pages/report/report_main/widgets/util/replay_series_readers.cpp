/*
 * Loads the optional score and respiration series of a session folder. Each reader builds its file
 * path, then hands readAndParse with the matching parser to runFileWork and awaits the list.
 */
#include "replay_series_readers.h"

#include "replay_file_work.h"

#include <QDir>
#include <QFile>

namespace qv {

namespace {

// The return type is taken from the parser, so every early return of {} gives that parser's empty
// list.
template <typename Parse>
auto readAndParse(const QString& path, Parse parse) -> decltype(parse(std::span<const std::uint8_t>{}))
{
    try {
        QFile file(path);
        if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
            return {};
        }
        // The span passed to the parser points into this array, so the array must live until the
        // parser returns, and the parser's result must not refer to it.
        const QByteArray bytes = file.readAll();
        return parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())));
    } catch (...) {
        return {}; // the series are optional: the views draw without them
    }
}

} // namespace

QCoro::Task<std::vector<ReplayScoreFrame>> readReplayScoreFramesFromSessionDir(QString sessionDir)
{
    const QString path = QDir(sessionDir).filePath(QStringLiteral("hrlist.bin"));
    // The path is captured by value, so the work holds its own copy.
    auto work = [path] { return readAndParse(path, parseReplayScoreFrames); };
    co_return co_await replay_detail::runFileWork(std::move(work));
}

QCoro::Task<std::vector<ReplayRespPoint>> readReplayRespSeriesFromSessionDir(QString sessionDir)
{
    const QString path = QDir(sessionDir).filePath(QStringLiteral("resplist.bin"));
    auto work = [path] { return readAndParse(path, parseReplayRespSeries); };
    co_return co_await replay_detail::runFileWork(std::move(work));
}

} // namespace qv
