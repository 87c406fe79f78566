#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace qv::test {

// Makes a real file-system change fail inside a folder until destroyed: for the owner through the
// folder's mode, for root (whom modes do not stop) through the immutable attribute of `entry`, a
// file or folder inside it. `isPinned()` is false where neither works (root on a file system
// without attributes); the test then skips.
class PinnedPath
{
public:
    PinnedPath(QString folder, QString entry)
        : m_folder(std::move(folder))
        , m_entry(std::move(entry))
    {
        if (::geteuid() == 0) {
            m_byAttribute = true;
            m_pinned = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_entry}) == 0;
        } else {
            m_pinned = QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::ExeOwner);
        }
    }

    ~PinnedPath()
    {
        release();
    }

    PinnedPath(const PinnedPath&) = delete;
    PinnedPath& operator=(const PinnedPath&) = delete;

    [[nodiscard]] bool isPinned() const
    {
        return m_pinned;
    }

    void release()
    {
        if (!m_pinned) {
            return;
        }
        m_pinned = false;
        if (m_byAttribute) {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_entry});
        } else {
            QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

private:
    QString m_folder;
    QString m_entry;
    bool m_byAttribute = false;
    bool m_pinned = false;
};

} // namespace qv::test
