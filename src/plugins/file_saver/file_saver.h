#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace qv::plugins {

struct FileSaveRequest
{
    QString name;      // suggested base name, without the extension
    QString extension; // "pdf"
    QString mimeType;  // "application/pdf"
    QByteArray bytes;
};

// How a save-as ended: the path written, or none when the user cancelled; error is set (and path
// empty) when the file could not be written.
struct FileSaveResult
{
    std::optional<QString> path;
    std::optional<QString> error;
};

// A save-as dialog that writes the given bytes where the user chooses.
class FileSaver
{
public:
    static constexpr const char* registrarName = "file_saver";

    virtual ~FileSaver() = default;

    // Returns at once; done is called once, on the UI thread, when the dialog has ended.
    virtual void saveFile(FileSaveRequest request, std::function<void(FileSaveResult)> done) = 0;
};

} // namespace qv::plugins
