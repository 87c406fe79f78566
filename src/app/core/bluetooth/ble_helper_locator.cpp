/*
 * Decides which helper program file to start and returns its path. locate() takes the shipped file
 * if it is a non-empty executable, and otherwise asks copyToPrivateFolder() for a copy with the
 * same hash. A good copy stays on disk, since the returned path must outlive the call.
 */
#include "ble_helper_locator.h"

#include "toolkit/exception.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

namespace qv {

namespace {

// An empty result means the file could not be read; a real SHA-256 digest has 32 bytes.
QByteArray sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        return {};
    }
    return hash.result();
}

} // namespace

QString BleHelperLocator::shippedProgramPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("data/assets/") + programName);
}

QString BleHelperLocator::locate(const QString& shippedPath)
{
    const QFileInfo shipped(shippedPath);
    if (shipped.isFile() && shipped.size() > 0 && shipped.isExecutable()) {
        return shipped.absoluteFilePath();
    }
    const QString copy = copyToPrivateFolder(shippedPath, QDir::tempPath());
    if (!copy.isEmpty()) {
        return copy;
    }
    throw Exception(QStringLiteral("Bluetooth helper program not found: ") + shippedPath);
}

QString BleHelperLocator::copyToPrivateFolder(const QString& source, const QString& temporaryRoot)
{
    const QFileInfo shipped(source);
    if (!shipped.isFile() || shipped.size() <= 0) {
        return {};
    }
    const QByteArray expected = sha256Of(source);
    // Without this check, an unreadable source and an unreadable copy would both hash to empty and
    // count as a match.
    if (expected.isEmpty()) {
        return {};
    }
    // QTemporaryDir makes the folder with a fresh random name and owner-only permissions.
    QTemporaryDir folder(QDir(temporaryRoot).absoluteFilePath(QStringLiteral("qv-ble-XXXXXX")));
    if (!folder.isValid()) {
        return {};
    }
    // The folder has to outlive this object, so from here on each failure path cleans up through
    // discard().
    folder.setAutoRemove(false);
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString target =
        QDir(folder.path())
            .absoluteFilePath(programName + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::Id128));
    const auto discard = [&] {
        QFile::remove(target);
        // rmdir() removes only an empty folder, so the file has to go first.
        QDir().rmdir(folder.path());
        return QString();
    };
    if (!QFile::copy(source, target)) {
        return discard();
    }
    // Adds the execute permission, which the source may lack.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (sha256Of(target) != expected) {
        return discard();
    }
    return target;
}

} // namespace qv
