#pragma once

#include "common/widgets/buttons/tap_action.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace qv {

class DebouncedInkWell;
class TableActionIconButton;

// The text, line and accent colours the settings page's cards and dialogs share.
struct SettingPalette
{
    static inline const QColor title{0x11, 0x18, 0x27};
    static inline const QColor muted{0x6B, 0x72, 0x80};
    static inline const QColor border{0xE5, 0xE7, 0xEB};
    static inline const QColor accent{0x25, 0x63, 0xEB};
};

// The heading of a card: accent bar, bold title, an optional action right after the title and an
// optional element at the row's right end.
class SettingSectionTitle : public QWidget
{
    Q_OBJECT

public:
    SettingSectionTitle(const QString& title,
                        QWidget* titleAction = nullptr,
                        QWidget* trailing = nullptr,
                        QWidget* parent = nullptr);
};

// A white card with a thin border: its title row, a gap of 12, then the child.
class SettingCard : public QWidget
{
    Q_OBJECT

public:
    SettingCard(const QString& title,
                QWidget* child,
                QWidget* titleAction = nullptr,
                QWidget* trailing = nullptr,
                bool expandChild = false,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An on/off switch drawn as a pill with a knob.
class SettingSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SettingSwitch(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

struct SettingTileOptions
{
    QString icon; // a name of settingIcon
    QString title;
    QString subtitle;
    std::optional<QString> value;
    TapAction onTap;      // absent: the tile does not react and shows no trailing icon
    QString trailingIcon; // empty: the chevron
    SettingSwitch* toggle = nullptr;
};

// A settings row: icon, bold title with an optional subtitle, a value at the right (one line,
// cut with an ellipsis), an optional switch and, with a tap action, a trailing icon; taps are
// debounced by 600 ms.
class SettingTile : public QWidget
{
    Q_OBJECT

public:
    explicit SettingTile(SettingTileOptions options, QWidget* parent = nullptr);

    void setValue(const QString& value);
    [[nodiscard]] QString value() const;

    [[nodiscard]] DebouncedInkWell* tapSurface() const
    {
        return m_well;
    }

    // A tile built with a tap action offers it only while enabled; disabled it shows no trailing
    // icon and does not react, like a tile without one.
    void setTapEnabled(bool enabled);
    [[nodiscard]] bool isTapEnabled() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_value = nullptr;
    DebouncedInkWell* m_well = nullptr;
    QWidget* m_trailingIcon = nullptr;
    TapAction m_onTap;
    bool m_tapEnabled = true;
};

// A label and a value side by side in a small bordered box.
class SettingMetricChip : public QWidget
{
    Q_OBJECT

public:
    SettingMetricChip(const QString& label, const QString& value, QWidget* parent = nullptr);

    void setValue(const QString& value);
    [[nodiscard]] QString value() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_value;
};

// A full-width message box; the error tone is rose.
class SettingHintBox : public QWidget
{
    Q_OBJECT

public:
    explicit SettingHintBox(QWidget* parent = nullptr);

    void setMessage(const QString& message);
    [[nodiscard]] QString message() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text;
};

// A labelled input bound to a text of the controller both ways; digitsOnly lets only 0 to 9 in.
class SettingTextField : public QWidget
{
    Q_OBJECT

public:
    SettingTextField(Observable<QString>& text,
                     const QString& label,
                     const QString& hint,
                     bool digitsOnly,
                     int maxLength,
                     int width,
                     QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* edit() const
    {
        return m_edit;
    }

private:
    QLineEdit* m_edit;
    Subscription m_subscription;
};

// "查看修改历史": the history icon button of a card's title.
[[nodiscard]] TableActionIconButton* settingHistoryButton(TapAction onPressed, QWidget* parent = nullptr);

// A column laid into the widget edge to edge, its rows spacing apart.
QVBoxLayout* settingPlainColumn(QWidget* widget, int spacing = 12);

// Keeps the subscriptions of a view for as long as the view lives.
class SubscriptionBag
{
public:
    void add(Subscription subscription)
    {
        m_subscriptions.push_back(std::move(subscription));
    }

    void clear()
    {
        m_subscriptions.clear();
    }

private:
    std::vector<Subscription> m_subscriptions;
};

} // namespace qv
