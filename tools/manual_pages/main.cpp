// Writes the manual pages of both editions from their source texts:
//
//   manual_pages EDITIONS_FILE PICTURES_FOLDER SOURCE_FOLDER OUTPUT_FOLDER CACHE_FOLDER
//
// EDITIONS_FILE (written by manual_pictures from the reader's own manual definitions) lists each
// edition ("edition", folder, title, page count) with its chapters ("chapter", title, start page),
// one tab-separated record a line. The source text of an edition is SOURCE_FOLDER/<folder>.txt; its
// pages must come out in that number with those chapters on those pages, or nothing is written.
// The pages go to OUTPUT_FOLDER/<folder>/page_001.webp …; a page whose pixels are those of the last
// run (CACHE_FOLDER/<folder>.page_digests, kept out of the shipped folder) is not encoded again.
#include "manual_layout.h"
#include "manual_text.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>
#include <numeric>
#include <vector>

namespace {

struct Edition
{
    QString folder;
    QString title;
    int pageCount = 0;
    std::vector<manual::Chapter> chapters;
};

bool fail(const QString& message)
{
    std::fprintf(stderr, "manual_pages: %s\n", qUtf8Printable(message));
    return false;
}

bool readText(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    }
    text = QString::fromUtf8(file.readAll());
    return true;
}

bool readEditions(const QString& path, std::vector<Edition>& editions)
{
    QString text;
    if (!readText(path, text)) {
        return false;
    }
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4 && fields[0] == QLatin1String("edition")) {
            editions.push_back({fields[1], fields[2], fields[3].toInt(), {}});
        } else if (fields.size() == 3 && fields[0] == QLatin1String("chapter") && !editions.empty()) {
            editions.back().chapters.push_back({fields[1], fields[2].toInt()});
        } else {
            return fail(QStringLiteral("%1: cannot read the line \"%2\"").arg(path, line));
        }
    }
    return !editions.empty() || fail(QStringLiteral("%1 lists no edition").arg(path));
}

bool matchesEdition(const manual::Document& document, const Edition& edition)
{
    if (static_cast<int>(document.pages.size()) != edition.pageCount) {
        return fail(QStringLiteral("%1.txt makes %2 pages, the reader expects %3")
                        .arg(edition.folder)
                        .arg(document.pages.size())
                        .arg(edition.pageCount));
    }
    if (document.chapters.size() != edition.chapters.size()) {
        return fail(QStringLiteral("%1.txt has %2 chapters, the reader lists %3")
                        .arg(edition.folder)
                        .arg(document.chapters.size())
                        .arg(edition.chapters.size()));
    }
    for (std::size_t i = 0; i < document.chapters.size(); ++i) {
        const manual::Chapter& found = document.chapters[i];
        const manual::Chapter& expected = edition.chapters[i];
        if (found.title != expected.title || found.startPage != expected.startPage) {
            return fail(QStringLiteral("%1.txt: chapter %2 is \"%3\" on page %4, the reader lists \"%5\" on page %6")
                            .arg(edition.folder)
                            .arg(i + 1)
                            .arg(found.title)
                            .arg(found.startPage)
                            .arg(expected.title)
                            .arg(expected.startPage));
        }
    }
    return true;
}

QMap<QString, QImage> readPictures(const QDir& folder)
{
    QMap<QString, QImage> pictures;
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("*.png")}, QDir::Files)) {
        pictures.insert(file.completeBaseName(), QImage(file.absoluteFilePath()));
    }
    return pictures;
}

QMap<QString, QByteArray> readDigests(const QString& path)
{
    QMap<QString, QByteArray> digests;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2) {
                digests.insert(QString::fromUtf8(fields[0]), fields[1]);
            }
        }
    }
    return digests;
}

QByteArray pixelDigest(const QImage& image)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("webp q82 ")); // a change of encoding writes every page again
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    return hash.result().toHex();
}

// An edition's pages, encoded in memory: nothing is written until every page of every edition
// has been drawn, so a source that breaks leaves the last good pages in place.
struct EncodedEdition
{
    QDir folder;
    QString digestPath;
    std::vector<std::pair<QString, QByteArray>> changed; // file name, WebP bytes
    QByteArray digests;
};

// One page drawn, and encoded when its pixels changed since the last run.
struct PageResult
{
    QString name;
    QByteArray digest;
    QByteArray webp; // empty: unchanged
    QString error;   // not empty: the page could not be made
};

bool encodeEdition(const Edition& edition,
                   const manual::Document& document,
                   const QMap<QString, QImage>& pictures,
                   const QDir& output,
                   const QDir& cache,
                   EncodedEdition& encoded)
{
    if (!output.mkpath(edition.folder)) {
        return fail(QStringLiteral("cannot create %1").arg(output.filePath(edition.folder)));
    }
    encoded.folder = QDir(output.filePath(edition.folder));
    encoded.digestPath = cache.filePath(edition.folder + QStringLiteral(".page_digests"));
    const QMap<QString, QByteArray> previous = readDigests(encoded.digestPath);
    const QDir folder = encoded.folder;
    const auto makePage = [&](int index) {
        PageResult result;
        result.name = QStringLiteral("page_%1.webp").arg(index + 1, 3, 10, QLatin1Char('0'));
        QImage page;
        if (!manual::drawPage(document, index, edition.title, pictures, page, result.error)) {
            return result;
        }
        result.digest = pixelDigest(page);
        if (previous.value(result.name) == result.digest && folder.exists(result.name)) {
            return result;
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "webp");
        writer.setQuality(82);
        if (!writer.write(page)) {
            result.error = QStringLiteral("cannot encode %1: %2").arg(result.name, writer.errorString());
        }
        result.webp = buffer.data();
        return result;
    };
    std::vector<int> indexes(static_cast<std::size_t>(edition.pageCount));
    std::iota(indexes.begin(), indexes.end(), 0);
    // Encoding dominates the build step; three pages at a time keep it short without taking over a
    // machine that builds with three jobs.
    QThreadPool pool;
    pool.setMaxThreadCount(3);
    const QList<PageResult> results = QtConcurrent::blockingMapped<QList<PageResult>>(&pool, indexes, makePage);
    for (const PageResult& result : results) {
        if (!result.error.isEmpty()) {
            return fail(QStringLiteral("%1.txt, %2").arg(edition.folder, result.error));
        }
        encoded.digests += result.name.toUtf8() + ' ' + result.digest + '\n';
        if (!result.webp.isEmpty()) {
            encoded.changed.emplace_back(result.name, result.webp);
        }
    }
    return true;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    return true;
}

bool writeEdition(const Edition& edition, const EncodedEdition& encoded)
{
    for (const auto& [name, bytes] : encoded.changed) {
        if (!writeFile(encoded.folder.filePath(name), bytes)) {
            return false;
        }
    }
    if (!writeFile(encoded.digestPath, encoded.digests)) {
        return false;
    }
    std::printf("manual_pages: %s: %d of %d pages written\n",
                qUtf8Printable(edition.folder),
                static_cast<int>(encoded.changed.size()),
                edition.pageCount);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: manual_pages EDITIONS_FILE PICTURES_FOLDER SOURCE_FOLDER OUTPUT_FOLDER CACHE_FOLDER\n");
        return 2;
    }
    const QStringList args = app.arguments();
    std::vector<Edition> editions;
    if (!readEditions(args[1], editions)) {
        return 1;
    }
    const QMap<QString, QImage> pictures = readPictures(QDir(args[2]));
    const QDir sources(args[3]);
    const QDir output(args[4]);
    const QDir cache(args[5]);
    std::vector<EncodedEdition> encoded(editions.size());
    for (std::size_t i = 0; i < editions.size(); ++i) {
        QString source;
        QString error;
        manual::Document document;
        if (!readText(sources.filePath(editions[i].folder + QStringLiteral(".txt")), source)) {
            return 1;
        }
        if (!manual::parseManual(source, document, error)) {
            fail(QStringLiteral("%1.txt, %2").arg(editions[i].folder, error));
            return 1;
        }
        if (!matchesEdition(document, editions[i])
            || !encodeEdition(editions[i], document, pictures, output, cache, encoded[i])) {
            return 1;
        }
    }
    for (std::size_t i = 0; i < editions.size(); ++i) {
        if (!writeEdition(editions[i], encoded[i])) {
            return 1;
        }
    }
    return 0;
}
