/*
 * Holds the process-wide busy flag, which starts out as false.
 */
#include "busy_state.h"

namespace qv {

Observable<bool>& BusyState::showing()
{
    static Observable<bool> value{false};
    return value;
}

} // namespace qv
