#pragma once

#include "common/utils/input_formatters.h"
#include "input_box.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace qv {

// The round grey button with a cross that empties a search field. Never takes the focus.
class SearchClearButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit SearchClearButton(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

struct InputSearchFieldOptions
{
    // Absent: "输入" followed by the label.
    std::optional<QString> hintText;
    TextInputFormatterList inputFormatters;
    int maxLength = 20;
};

// The search row of the list pages: "label:", then a grey box with the input and, while there is
// text, a clear button. Enter submits the text, empty or not; clearing does not submit.
class InputSearchField : public QWidget
{
    Q_OBJECT

public:
    InputSearchField(std::function<void(const QString&)> onSubmitted,
                     const QString& label,
                     double totalWidth,
                     InputSearchFieldOptions options = {},
                     QWidget* parent = nullptr);

    [[nodiscard]] FieldLineEdit* lineEdit() const
    {
        return m_edit;
    }

    [[nodiscard]] SearchClearButton* clearButton() const
    {
        return m_clearButton;
    }

private:
    FieldLineEdit* m_edit;
    SearchClearButton* m_clearButton;
};

[[nodiscard]] InputSearchField* buildInputSearchField(std::function<void(const QString&)> onSubmitted,
                                                      const QString& label,
                                                      double totalWidth,
                                                      InputSearchFieldOptions options = {},
                                                      QWidget* parent = nullptr);

// The birthday search row: "出生日期", digits and dashes shown as YYYY-MM-DD.
[[nodiscard]] InputSearchField* buildDateInputSearchField(std::function<void(const QString&)> onSubmitted,
                                                          QWidget* parent = nullptr);

} // namespace qv
