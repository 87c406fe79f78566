/*
 * Lays a set of changes over a copy of a card's vitals, leaving the original untouched.
 */
#include "bluetooth_card_vitals.h"

namespace qv {

BluetoothCardVitals BluetoothCardVitals::copyWith(const Changes& changes) const
{
    BluetoothCardVitals next = *this;
    if (changes.hr) {
        next.hr = changes.hr;
    }
    if (changes.resp) {
        next.resp = changes.resp;
    }
    if (changes.motion) {
        next.motion = changes.motion;
    }
    if (changes.onbed) {
        next.onbed = changes.onbed;
    }
    // The target is a plain bool, so the optional is unwrapped; a supplied false is a change too
    // and overwrites true.
    if (changes.hasBedStatus) {
        next.hasBedStatus = *changes.hasBedStatus;
    }
    if (changes.bedStatusTimestamp) {
        next.bedStatusTimestamp = changes.bedStatusTimestamp;
    }
    if (changes.latestHr) {
        next.latestHr = changes.latestHr;
    }
    return next;
}

} // namespace qv
