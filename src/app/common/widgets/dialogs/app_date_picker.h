#pragma once

#include <QDate>

#include <QCoroTask>

#include <optional>

class QWidget;

namespace qv {

// A modal month calendar between two days; the chosen day, or none when cancelled.
QCoro::Task<std::optional<QDate>>
showAppDatePicker(QWidget* context, QDate initialDate, QDate firstDate, QDate lastDate);

} // namespace qv
