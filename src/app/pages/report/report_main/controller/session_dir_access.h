#pragma once

#include "common/services/encrypted_file_cache_service.h"

#include <QString>

#include <QCoroTask>

#include <utility>

namespace qv {

// A session's leased plain working folder. Its holder releases it once; later releases give false.
class SessionDirAccess
{
public:
    SessionDirAccess(QString dir, PlainWorkDirLease lease)
        : m_dir(std::move(dir))
        , m_lease(std::move(lease))
    {
    }

    [[nodiscard]] const QString& dir() const
    {
        return m_dir;
    }

    [[nodiscard]] bool isReleased() const
    {
        return m_lease.isReleased();
    }

    // With cleanup the working folder goes when this was its last lease.
    [[nodiscard]] QCoro::Task<bool> release(bool cleanup = true) const
    {
        return m_lease.release(cleanup);
    }

private:
    QString m_dir;
    PlainWorkDirLease m_lease;
};

} // namespace qv
