#pragma once

#include <QString>

#include <QCoroTask>

#include <cstdint>

namespace qv {

// The builds and background tasks that write one session folder's cache files, in the order they
// began. A build of a session waits until all work that began on the same folder before it has
// ended, so a new build never deletes or writes files that an older worker of that session is
// still writing. Work on other folders never waits. UI thread only.
class SessionFolderWork
{
public:
    // Work on the folder from now until the hold is released or destroyed.
    class Hold
    {
    public:
        Hold() = default;
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        void release();

        [[nodiscard]] bool held() const
        {
            return m_serial != 0;
        }

        // Completes once no work that began on the folder before this hold is left; at once when
        // there is none or nothing is held.
        [[nodiscard]] QCoro::Task<> olderWorkDone() const;
        // How many pieces of work that began before this hold still run.
        [[nodiscard]] int olderWorkCount() const;

    private:
        friend class SessionFolderWork;
        Hold(QString folder, std::uint64_t serial);

        QString m_folder;
        std::uint64_t m_serial = 0;
    };

    [[nodiscard]] static Hold begin(const QString& folder);
};

} // namespace qv
