#pragma once

#include "toolkit/observable.h"

namespace qv {

// Whether the busy overlay shows. Kept apart from the overlay widget so that the code that ends a
// busy spell (the reaction to a failed request) needs no widget.
class BusyState
{
public:
    BusyState() = delete;

    // The one process-wide value; the overlay listens to it.
    static Observable<bool>& showing();

    static void show()
    {
        showing().set(true);
    }

    static void dismiss()
    {
        showing().set(false);
    }
};

} // namespace qv
