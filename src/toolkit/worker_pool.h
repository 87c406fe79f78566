#pragma once

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace qv {

// The threads every background job of the station runs on. Qt's raster painting splits a tall
// fill (a scroll bar's groove, a long antialiased edge) over QThreadPool::globalInstance() and
// waits for the pieces on the UI thread, so a job of ours holding a thread there (a file
// encrypted, a folder measured) would hold up each such paint until it ends: with as many jobs as
// cores the whole window, alarms included, stood still. Kept on a pool of their own, they never
// stand between a paint and a thread.
[[nodiscard]] QThreadPool& workerPool();

// QtConcurrent::run on the worker pool.
template <typename Function, typename... Args>
[[nodiscard]] auto runInBackground(Function&& function, Args&&... args)
{
    return QtConcurrent::run(&workerPool(), std::forward<Function>(function), std::forward<Args>(args)...);
}

} // namespace qv
