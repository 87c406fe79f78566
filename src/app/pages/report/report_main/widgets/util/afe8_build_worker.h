#pragma once

#include "afe8_cache_builder.h"

#include <functional>

namespace qv {

// The worker's entry: opens the files of the request, builds, closes every file and reports through
// the port. Never throws for anything the build meets.
void buildAfe8Worker(const Afe8BuildRequest& request, Afe8WorkerPort& port);

// What the driver runs in its worker thread: buildAfe8Worker unless a test put another entry in
// (to make a worker that fails, throws or ends without a word). An empty function restores it.
using Afe8WorkerEntry = std::function<void(const Afe8BuildRequest&, Afe8WorkerPort&)>;
void setAfe8WorkerEntryForTesting(Afe8WorkerEntry entry);
[[nodiscard]] Afe8WorkerEntry afe8WorkerEntry();

} // namespace qv
