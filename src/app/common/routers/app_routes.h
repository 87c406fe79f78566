#pragma once

#include <QString>

namespace qv {

// Every navigation of the station uses these names.
namespace AppRoutes {
inline const QString welcome = QStringLiteral("/welcome");
inline const QString signIn = QStringLiteral("/sign_in");
inline const QString application = QStringLiteral("/application");
inline const QString bluetoothPreview = QStringLiteral("/bluetooth_preview");
inline const QString settingMain = QStringLiteral("/setting_main");
inline const QString wardList = QStringLiteral("/ward_list");
inline const QString roomList = QStringLiteral("/room_list");
inline const QString userList = QStringLiteral("/user_list");
inline const QString patientList = QStringLiteral("/patient_list");
inline const QString mqttTest = QStringLiteral("/mqtt_test");
// The argument of "/bluetooth_preview": the route name to return to ("/welcome" or "/sign_in").
inline const QString returnRouteArgument = QStringLiteral("returnRoute");
} // namespace AppRoutes

} // namespace qv
