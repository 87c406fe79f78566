#pragma once

#include "toolkit/subscription.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace qv {

// Targeted repaints of the home: each view registers for one text id and repaints when the
// controller names that id, so one device's change does not rebuild every room.
class RepaintHub
{
public:
    RepaintHub();

    Subscription listen(const QString& id, std::function<void()> repaint);

    // Runs the listeners of each id in the order given.
    void update(const QStringList& ids);
    void update(const QString& id);

    [[nodiscard]] int listenerCount(const QString& id) const;

private:
    struct Entry
    {
        std::uint64_t token;
        std::function<void()> repaint;
    };

    struct Listeners
    {
        QHash<QString, std::vector<Entry>> byId;
        std::uint64_t nextToken = 1;
    };

    // Shared with the subscriptions, so that one outliving the hub cancels safely.
    std::shared_ptr<Listeners> m_listeners;
};

} // namespace qv
