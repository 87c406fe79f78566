/*
 * Seeds the focused day from clock(), read once at construction.
 */
#include "patient_session_picker_state.h"

#include "toolkit/clock.h"

namespace qv {

PatientSessionPickerState::PatientSessionPickerState()
    : focusedDay(clock().now())
{
}

} // namespace qv
