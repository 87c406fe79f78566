#pragma once

#include <QCoroTask>

class QWidget;

namespace qv {

// Asks before muting the station for 60 s. One dialog at a time; the alarm panel hides while it is
// open. The mute happens only when the same session is still signed in; the dialog's flag is
// cleared however it closes.
QCoro::Task<> confirmAlarmMute(QWidget* context);

} // namespace qv
