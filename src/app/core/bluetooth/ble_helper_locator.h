#pragma once

#include <QString>

namespace qv {

// Finds the Bluetooth LE helper program. It runs from the installation's data folder
// ("data/assets/" + programName beside the running executable). Only where that file cannot be
// run in place is it copied, into a new owner-only folder under a new unique name, and the copy is
// used only when its SHA-256 matches the shipped program: a shared fixed path in the temporary
// folder could be replaced by another user between the copy and the start.
class BleHelperLocator
{
public:
    static inline const QString programName = QStringLiteral("ble_helper");

    // data/assets/ble_helper beside the running executable.
    [[nodiscard]] static QString shippedProgramPath();

    // The program to start: the shipped one when it can run in place, otherwise a verified
    // private copy. Throws qv::Exception when there is none.
    [[nodiscard]] static QString locate(const QString& shippedPath = shippedProgramPath());

    // The private copy alone (exposed for tests); empty when the source is missing, empty, or the
    // copy cannot be made or does not match.
    [[nodiscard]] static QString copyToPrivateFolder(const QString& source, const QString& temporaryRoot);
};

} // namespace qv
