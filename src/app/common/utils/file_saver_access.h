#pragma once

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace qv {

namespace plugins {
class FileSaver;
}

// The platform's save-as dialog, as the runner published it (none in a bare test process).
void setFileSaver(plugins::FileSaver* saver);
[[nodiscard]] plugins::FileSaver* fileSaver();

// Offers the bytes through the save-as dialog: the path written, or none when the user cancelled.
// Fails when there is no dialog or the file could not be written.
QCoro::Task<std::optional<QString>> saveFileAs(QString name, QString extension, QString mimeType, QByteArray bytes);

} // namespace qv
