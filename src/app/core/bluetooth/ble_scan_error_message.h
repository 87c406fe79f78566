#pragma once

#include <QString>

#include <exception>

namespace qv {

// The user text for a failed scan, connect or permission request: helper failures by their code and
// message, any other error by its cleaned text.
[[nodiscard]] QString bluetoothScanErrorMessage(const std::exception_ptr& error);
[[nodiscard]] QString bluetoothScanErrorMessage(const std::exception& error);

} // namespace qv
