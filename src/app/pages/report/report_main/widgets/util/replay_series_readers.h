#pragma once

#include "replay_resp_series.h"
#include "replay_score_series.h"

#include <QString>

#include <QCoroTask>

#include <vector>

namespace qv {

// "hrlist.bin" and "resplist.bin" of a session folder, read whole on a worker and parsed; a missing
// file and every read or parse failure give the empty list.
QCoro::Task<std::vector<ReplayScoreFrame>> readReplayScoreFramesFromSessionDir(QString sessionDir);
QCoro::Task<std::vector<ReplayRespPoint>> readReplayRespSeriesFromSessionDir(QString sessionDir);

} // namespace qv
