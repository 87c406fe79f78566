#pragma once

#include <QObject>

namespace qv {

// Base of page controllers and long-lived services: the registry calls onInit when the instance is
// registered or first created, onReady on the next turn of the event loop and onClose when it is
// removed.
class Controller : public QObject
{
    Q_OBJECT

public:
    explicit Controller(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

    virtual void onInit() {}

    virtual void onReady() {}

    virtual void onClose() {}

    [[nodiscard]] bool isClosed() const
    {
        return m_closed;
    }

private:
    friend class ServiceRegistry;
    bool m_closed = false;
};

} // namespace qv
