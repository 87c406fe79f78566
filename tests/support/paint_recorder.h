#pragma once

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPaintEvent>
#include <QRect>
#include <QRegion>
#include <QStringList>

namespace qv::test {

// Installed as an event filter on widgets (or on the application): records each watched widget's
// paint events and the area they covered.
class PaintRecorder : public QObject
{
public:
    [[nodiscard]] int paints(QObject* widget) const
    {
        return m_paints.value(widget);
    }

    [[nodiscard]] QRect area(QObject* widget) const
    {
        return m_areas.value(widget);
    }

    // The painted area itself, not only the rectangle around it.
    [[nodiscard]] QRegion region(QObject* widget) const
    {
        return m_regions.value(widget);
    }

    // The painted widgets as "class#object name", sorted and joined by spaces.
    [[nodiscard]] QString painted() const
    {
        QStringList names;
        for (auto it = m_paints.begin(); it != m_paints.end(); ++it) {
            names << QString::fromLatin1(it.key()->metaObject()->className()) + QLatin1Char('#')
                         + it.key()->objectName();
        }
        names.sort();
        return names.join(QLatin1Char(' '));
    }

    void clear()
    {
        m_paints.clear();
        m_areas.clear();
        m_regions.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++m_paints[watched];
            m_areas[watched] |= static_cast<QPaintEvent*>(event)->rect();
            m_regions[watched] += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

private:
    QHash<QObject*, int> m_paints;
    QHash<QObject*, QRect> m_areas;
    QHash<QObject*, QRegion> m_regions;
};

// Installed as an event filter: counts the watched objects' events of one type.
class EventCounter : public QObject
{
public:
    explicit EventCounter(QEvent::Type type)
        : m_type(type)
    {
    }

    int count = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        count += event->type() == m_type ? 1 : 0;
        return false;
    }

private:
    QEvent::Type m_type;
};

// Installed as an event filter on a window: counts the frames it is asked to draw.
class UpdateRequestCounter : public EventCounter
{
public:
    UpdateRequestCounter()
        : EventCounter(QEvent::UpdateRequest)
    {
    }
};

} // namespace qv::test
