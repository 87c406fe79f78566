#pragma once

namespace qv {

// Marks a raw file whose AFE cache is being built at this moment; it carries nothing else.
struct LiveCacheState
{
};

} // namespace qv
