#pragma once

#include "common/utils/input_validators.h"
#include "field_formatters.h"
#include "input_box.h"
#include "toolkit/observable.h"
#include "toolkit/subscription.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QVariantAnimation;

namespace qv {

class AsciiInputMode;

// The error line under a form field. A replay fades the message in again (0.25 to full opacity,
// ease-out), restarting at every replay; the first showing of a message is plain. Cut to at most
// `maxLines` lines.
class FlashingErrorText : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kLineHeight = 1.2;
    static constexpr double kStartOpacity = 0.25;

    FlashingErrorText(const Observable<int>* flashCounter, int maxLines, QWidget* parent = nullptr);

    // A different message is shown plainly; the same non-empty message again is a replay.
    void setMessage(const QString& message);

    [[nodiscard]] QString message() const
    {
        return m_message;
    }

    // Moves the listener to another counter (nullptr: none).
    void setFlashCounter(const Observable<int>* flashCounter);

    [[nodiscard]] int replayCount() const
    {
        return m_replayCount;
    }

    [[nodiscard]] double opacity() const
    {
        return m_opacity;
    }

    [[nodiscard]] bool isFading() const;

    // The lines drawn at the current width, at most maxLines.
    [[nodiscard]] int shownLineCount() const;
    [[nodiscard]] bool isCut() const;

    [[nodiscard]] bool hasHeightForWidth() const override
    {
        return true;
    }

    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    std::chrono::milliseconds fadeDuration{260};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout
    {
        int lines = 0;
        bool cut = false;
    };

    void replay();
    [[nodiscard]] Layout measure(int width) const;
    [[nodiscard]] double lineHeight() const;

    QString m_message;
    int m_maxLines;
    int m_replayCount = 0;
    double m_opacity = 1.0;
    QVariantAnimation* m_fade;
    Subscription m_counterSubscription;
};

// What a form field is built from, besides its maximum length and label.
struct InputFieldOptions
{
    bool autocorrect = true;
    bool autofocus = false;
    bool enableSuggestions = true;
    // Absent: "输入" followed by the label.
    std::optional<QString> hintText;
    TextInputFormatterList inputFormatters;
    bool isPassword = false;
    KeyboardType keyboardType = KeyboardType::Text;
    bool obscureText = false;
    bool readOnly = false;
    // Owned by the field from then on; for a secure field it goes inside the password suffix.
    QWidget* suffixIcon = nullptr;
    QSize suffixIconConstraints;
    TextCapitalization textCapitalization = TextCapitalization::None;
    TextValidator validator;
    std::function<void()> onTap;
    // Formatters are wrapped so that they wait for the end of an input method composition; the
    // birthday field runs its own formatters unwrapped.
    bool compositionSafeFormatters = true;
};

// A field's look: box, fonts and the height of its box.
struct InputFieldLook
{
    InputBoxLook box;
    double height = 0;
    FieldTextStyle text;
    FieldTextStyle hint;
};

// The edit box of a form field with its error line. Validated only on demand (validate(), or
// validateInputFields on the form); typing never validates, but it replays a shown error.
//
// Its text is the text of lineEdit(). setLoadedText puts a value loaded from elsewhere into the
// field unchanged: no formatter and no length limit cut it, so a wrong record stays visible and the
// validator reports it instead of the field silently changing what the server holds.
class InputFieldControl : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kErrorMaxLines = 2;

    InputFieldControl(int maxLength,
                      const QString& label,
                      const InputFieldOptions& options,
                      const InputFieldLook& look,
                      QWidget* parent = nullptr);

    [[nodiscard]] FieldLineEdit* lineEdit() const
    {
        return m_edit;
    }

    [[nodiscard]] InputBox* box() const
    {
        return m_box;
    }

    [[nodiscard]] FlashingErrorText* errorText() const
    {
        return m_error;
    }

    [[nodiscard]] QString text() const;
    void setLoadedText(const QString& text);

    // Runs the validator on the current text exactly as it stands (passwords are never trimmed;
    // identifiers are trimmed by their own validators). Shows and returns the message; nothing
    // when the text is acceptable or the field has no validator.
    std::optional<QString> validate();

    // The message shown now; empty when none.
    [[nodiscard]] QString errorMessage() const
    {
        return m_errorMessage;
    }

    [[nodiscard]] const Observable<int>& flashCounter() const
    {
        return m_flashCounter;
    }

    [[nodiscard]] int maxLength() const
    {
        return m_maxLength;
    }

private:
    void showError(const QString& message);

    FieldLineEdit* m_edit;
    InputBox* m_box;
    FlashingErrorText* m_error;
    TextValidator m_validator;
    int m_maxLength;
    Observable<int> m_flashCounter{0};
    std::optional<QString> m_lastMessage;
    QString m_errorMessage;
};

// The labelled form field: the label cell, a gap and the control, top-aligned so that an error
// line grows the row downwards. A secure field (password or obscured) forces ASCII input while it
// has the focus.
class InputField : public QWidget
{
    Q_OBJECT

public:
    InputField(int maxLength, const QString& label, InputFieldOptions options, QWidget* parent = nullptr);

    [[nodiscard]] InputFieldControl* control() const
    {
        return m_control;
    }

    [[nodiscard]] FieldLineEdit* lineEdit() const
    {
        return m_control->lineEdit();
    }

    [[nodiscard]] QString text() const
    {
        return m_control->text();
    }

    void setLoadedText(const QString& text)
    {
        m_control->setLoadedText(text);
    }

    std::optional<QString> validate()
    {
        return m_control->validate();
    }

    [[nodiscard]] bool isSecure() const
    {
        return m_secure;
    }

    // Null for a field that never forces ASCII input.
    [[nodiscard]] AsciiInputMode* asciiInputMode() const
    {
        return m_asciiInputMode;
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    InputFieldControl* m_control;
    AsciiInputMode* m_asciiInputMode = nullptr;
    bool m_secure;
    bool m_autofocus;
};

[[nodiscard]] InputField*
buildInputField(int maxLength, const QString& label, InputFieldOptions options = {}, QWidget* parent = nullptr);

// Validates every form field under `form`, all of them so that each shows its message; true when
// none has one.
bool validateInputFields(QWidget* form);

// "输入" followed by the label, the hint of a field that names none.
[[nodiscard]] QString defaultHintFor(const QString& label);

} // namespace qv

namespace qv {

// The birthday form field: digits only, shown as YYYY-MM-DD, at most 10 characters. Its
// formatters run on every edit, also during a composition, so no composed text survives.
[[nodiscard]] InputField* buildDateInputField(const QString& hintText,
                                              std::function<void()> onTap,
                                              bool readOnly,
                                              TextValidator validator,
                                              QWidget* parent = nullptr);

} // namespace qv
