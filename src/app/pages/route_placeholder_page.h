#pragma once

#include <QString>
#include <QWidget>

namespace qv {

// Stands on a route until its real page is built; it shows the route's name.
class RoutePlaceholderPage : public QWidget
{
    Q_OBJECT

public:
    explicit RoutePlaceholderPage(const QString& routeName, QWidget* parent = nullptr);

    [[nodiscard]] const QString& routeName() const
    {
        return m_routeName;
    }

private:
    QString m_routeName;
};

} // namespace qv
