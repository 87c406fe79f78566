#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>

class QWidget;

namespace qv {

// The platform's input method switch: close the input method of the window so that keys give
// plain ASCII, and bring back the state it had before. Fire-and-forget: failures change nothing.
class InputModeSwitcher
{
public:
    virtual ~InputModeSwitcher() = default;

    virtual void setAsciiInputMode() = 0;
    virtual void restoreInputMode() = 0;
};

// Forces ASCII input while a field that hides its text has the focus, and restores the previous
// input method state once the focus leaves every such field. Attached to the field as its child;
// never takes the focus itself.
//
// All instances share one owner list: the last field that gained the focus wins. Focus changes of
// one event are folded into one apply step, so moving from one password field to another asks for
// ASCII again without restoring in between.
class AsciiInputMode : public QObject
{
    Q_OBJECT

public:
    AsciiInputMode(QWidget* field, bool obscureText);
    ~AsciiInputMode() override;

    [[nodiscard]] bool obscureText() const
    {
        return m_obscureText;
    }

    void setObscureText(bool obscureText);

    // nullptr: the runner's switch over the native channel. Shared by every field of the application.
    static void setSwitcher(std::shared_ptr<InputModeSwitcher> switcher);

    // Whether this field is the one for which ASCII input was last requested.
    [[nodiscard]] bool isActiveOwner() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateOwner();
    static void scheduleApply();
    static void apply();

    QPointer<QWidget> m_field;
    bool m_obscureText;
    bool m_hasFocus = false;
    const std::uint64_t m_id;
};

} // namespace qv
