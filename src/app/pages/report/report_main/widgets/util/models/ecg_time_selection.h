#pragma once

#include "toolkit/listener_list.h"
#include "toolkit/subscription.h"

#include <functional>
#include <memory>
#include <optional>

namespace qv {

// The time window the review views share: unix seconds, a centre inside [startTs, endTs] and an
// optional pinned cursor (an R-peak picked in the detail view). Never changed once built; a moved
// window is a new object, and two selections are the same only when they are the same object.
class EcgTimeSelection
{
public:
    EcgTimeSelection(double centerTs, double startTs, double endTs, std::optional<double> cursorTs = std::nullopt)
        : m_centerTs(centerTs)
        , m_startTs(startTs)
        , m_endTs(endTs)
        , m_cursorTs(cursorTs)
    {
    }

    [[nodiscard]] double centerTs() const
    {
        return m_centerTs;
    }

    [[nodiscard]] double startTs() const
    {
        return m_startTs;
    }

    [[nodiscard]] double endTs() const
    {
        return m_endTs;
    }

    [[nodiscard]] std::optional<double> cursorTs() const
    {
        return m_cursorTs;
    }

    // The same window with the cursor kept (no argument) or replaced; an explicit nullopt unpins it.
    [[nodiscard]] std::shared_ptr<const EcgTimeSelection> copyWith() const;
    [[nodiscard]] std::shared_ptr<const EcgTimeSelection> copyWith(std::optional<double> cursorTs) const;

private:
    double m_centerTs;
    double m_startTs;
    double m_endTs;
    std::optional<double> m_cursorTs;
};

using EcgTimeSelectionPtr = std::shared_ptr<const EcgTimeSelection>;

// The shared selection of the review views. Every store notifies, even of an equal window: each
// store is a user action the other views must follow.
class EcgTimeSelectionNotifier
{
public:
    EcgTimeSelectionNotifier() = default;
    EcgTimeSelectionNotifier(const EcgTimeSelectionNotifier&) = delete;
    EcgTimeSelectionNotifier& operator=(const EcgTimeSelectionNotifier&) = delete;

    [[nodiscard]] const EcgTimeSelectionPtr& value() const
    {
        return m_value;
    }

    void setValue(EcgTimeSelectionPtr value)
    {
        m_value = std::move(value);
        const EcgTimeSelectionPtr stored = m_value; // a listener may store again while this one is delivered
        m_listeners.deliver(stored);
    }

    Subscription listen(std::function<void(const EcgTimeSelectionPtr&)> listener) const
    {
        return m_listeners.listen(std::move(listener));
    }

private:
    EcgTimeSelectionPtr m_value;
    mutable detail::ListenerList<EcgTimeSelectionPtr> m_listeners;
};

} // namespace qv
