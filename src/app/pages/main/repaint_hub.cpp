#include "repaint_hub.h"

#include <algorithm>

namespace qv {

RepaintHub::RepaintHub()
    : m_listeners(std::make_shared<Listeners>())
{
}

Subscription RepaintHub::listen(const QString& id, std::function<void()> repaint)
{
    const std::uint64_t token = m_listeners->nextToken++;
    m_listeners->byId[id].push_back(Entry{token, std::move(repaint)});
    return Subscription([weak = std::weak_ptr<Listeners>(m_listeners), id, token] {
        const auto listeners = weak.lock();
        if (!listeners) {
            return;
        }
        const auto found = listeners->byId.find(id);
        if (found == listeners->byId.end()) {
            return;
        }
        std::erase_if(found.value(), [token](const Entry& entry) { return entry.token == token; });
        if (found.value().empty()) {
            listeners->byId.erase(found);
        }
    });
}

void RepaintHub::update(const QStringList& ids)
{
    for (const QString& id : ids) {
        update(id);
    }
}

void RepaintHub::update(const QString& id)
{
    const auto found = m_listeners->byId.constFind(id);
    if (found == m_listeners->byId.constEnd()) {
        return;
    }
    if (found.value().size() == 1) {
        // The usual case, one view per id, raised for every device message: a copy of the one
        // repaint runs, as it may cancel itself or register others.
        const std::function<void()> repaint = found.value().front().repaint;
        repaint();
        return;
    }
    // A snapshot: a repaint may register or cancel listeners.
    const std::vector<Entry> snapshot = found.value();
    for (const Entry& entry : snapshot) {
        // A listener cancelled by an earlier repaint of this round is skipped.
        const auto current = m_listeners->byId.constFind(id);
        if (current != m_listeners->byId.constEnd()
            && std::ranges::any_of(current.value(), [&](const Entry& e) { return e.token == entry.token; })) {
            entry.repaint();
        }
    }
}

int RepaintHub::listenerCount(const QString& id) const
{
    const auto found = m_listeners->byId.constFind(id);
    return found == m_listeners->byId.constEnd() ? 0 : static_cast<int>(found.value().size());
}

} // namespace qv
