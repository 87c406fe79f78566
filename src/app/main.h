#pragma once

#include <QStringList>

namespace qv::engine {
class AppHost;
}

namespace qv {

// The application's program body: runs the start-up inside the guarded error zone and returns at
// once; the rest happens on the event loop.
void appMain(engine::AppHost* host, const QStringList& arguments);

} // namespace qv
