#include "save_picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace qv::test {

QString pictureFolder()
{
    const QString folder =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../test_pictures"));
    QDir().mkpath(folder);
    return QDir::cleanPath(folder);
}

::testing::AssertionResult savePicture(QWidget& widget, const QString& fileName)
{
    const QString path = QDir(pictureFolder()).filePath(fileName);
    // Layouts changed since the last turn of the event loop (rows just set) settle first, or the
    // picture shows them at their old size.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (!widget.grab().toImage().save(path, "PNG")) {
        return ::testing::AssertionFailure() << "cannot write the picture " << path.toStdString();
    }
    return ::testing::AssertionSuccess();
}

QImage shownPixels(QWidget& widget)
{
    QWidget* window = widget.window();
    const QPoint at = widget.mapTo(window, QPoint());
    return widget.screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget.width(), widget.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace qv::test
