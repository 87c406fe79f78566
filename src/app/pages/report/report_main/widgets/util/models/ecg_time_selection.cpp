/*
 * Copies a selection into a fresh shared object, since an existing one never changes; only the
 * cursor can differ from the source.
 */
#include "ecg_time_selection.h"

namespace qv {

std::shared_ptr<const EcgTimeSelection> EcgTimeSelection::copyWith() const
{
    return std::make_shared<const EcgTimeSelection>(m_centerTs, m_startTs, m_endTs, m_cursorTs);
}

std::shared_ptr<const EcgTimeSelection> EcgTimeSelection::copyWith(std::optional<double> cursorTs) const
{
    return std::make_shared<const EcgTimeSelection>(m_centerTs, m_startTs, m_endTs, cursorTs);
}

} // namespace qv
