#pragma once

#include "toolkit/controller.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace qv::application {

// Stands in for the controller of a page built elsewhere (home, administration, upload, report,
// settings and the administration lists) and records what the frame asks of it.
class PlaceholderPageController : public Controller
{
    Q_OBJECT

public:
    explicit PlaceholderPageController(QString name)
        : m_name(std::move(name))
    {
    }

    [[nodiscard]] const QString& name() const
    {
        return m_name;
    }

    void record(const QString& call)
    {
        m_calls.append(call);
    }

    [[nodiscard]] const QStringList& calls() const
    {
        return m_calls;
    }

private:
    QString m_name;
    QStringList m_calls;
};

// The page shown for an entry whose real page is built elsewhere: its label on the page colour.
class PlaceholderPage : public QWidget
{
    Q_OBJECT

public:
    explicit PlaceholderPage(QString label, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

} // namespace qv::application
