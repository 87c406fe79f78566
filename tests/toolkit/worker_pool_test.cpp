#include "toolkit/worker_pool.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// With as many background jobs running as Qt's painting has threads, the UI thread still paints a
// tall gradient, which Qt's raster engine splits over its global pool and waits for. Had the jobs
// taken those threads, the paint would stand still until they gave up waiting.
TEST(WorkerPool, BusyJobsLeaveThePaintersThreadsFree)
{
    const int jobs = std::max(QThreadPool::globalInstance()->maxThreadCount(), qv::workerPool().maxThreadCount());
    auto release = std::make_shared<QSemaphore>();
    auto running = std::make_shared<QSemaphore>();
    std::vector<QFuture<bool>> held;
    for (int i = 0; i < jobs; ++i) {
        held.push_back(qv::runInBackground([release, running] {
            running->release();
            // Released by the test; the time-out only keeps a failing run from hanging.
            return release->tryAcquire(1, 20'000);
        }));
    }
    ASSERT_TRUE(running->tryAcquire(jobs, 20'000)) << "every job is running";

    QImage image(64, 2000, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 64, 0);
        gradient.setColorAt(0, Qt::white);
        gradient.setColorAt(1, Qt::darkGray);
        painter.fillRect(image.rect(), gradient);
    }
    release->release(jobs);
    for (QFuture<bool>& job : held) {
        EXPECT_TRUE(job.result()) << "a job gave up waiting: the paint stood still until then";
    }
    EXPECT_NE(image.pixel(1, 1000), image.pixel(62, 1000)) << "the gradient was drawn";
}

} // namespace
