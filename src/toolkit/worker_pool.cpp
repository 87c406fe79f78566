#include "worker_pool.h"

namespace qv {

QThreadPool& workerPool()
{
    // Ends after main returns, waiting for the jobs still running, as Qt's global pool does.
    static QThreadPool pool;
    return pool;
}

} // namespace qv
