// Writes stand-in manual pages: "tavrin/page_001.webp" … "page_046.webp" and
// "korlith/page_001.webp" … "page_022.webp" below the folder given as the only argument.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <cstdio>

namespace {

bool writeEdition(const QDir& root, const QString& folder, const QString& title, int pages)
{
    if (!root.mkpath(folder)) {
        return false;
    }
    for (int page = 1; page <= pages; ++page) {
        QImage image(1240, 1754, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xCB, 0xD5, 0xE1), 6));
        painter.drawRect(image.rect().adjusted(40, 40, -40, -40));
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPixelSize(72);
        painter.setFont(font);
        painter.setPen(QColor(0x1F, 0x29, 0x37));
        painter.drawText(QRect(0, 300, image.width(), 120), Qt::AlignCenter, title);
        font.setPixelSize(160);
        painter.setFont(font);
        painter.setPen(QColor(0x00, 0x7B, 0xC7));
        painter.drawText(image.rect(), Qt::AlignCenter, QString::number(page));
        painter.end();
        const QString path = root.filePath(folder + QStringLiteral("/page_%1.webp").arg(page, 3, 10, QLatin1Char('0')));
        QImageWriter writer(path, "webp");
        writer.setQuality(70);
        if (!writer.write(image)) {
            std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: manual_pages OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const bool ok = writeEdition(root, QStringLiteral("tavrin"), QStringLiteral("Tavrin使用说明书"), 46)
                    && writeEdition(root, QStringLiteral("korlith"), QStringLiteral("Korlith使用说明书"), 22);
    return ok ? 0 : 1;
}
