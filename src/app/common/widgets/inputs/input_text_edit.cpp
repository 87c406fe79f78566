#include "input_text_edit.h"

#include "common/style/app_theme.h"
#include "common/utils/app_scale.h"

#include <QVBoxLayout>

#include <cmath>

namespace qv {

InputTextEdit::InputTextEdit(QWidget* parent)
    : QWidget(parent)
    , m_edit(new FieldLineEdit())
{
    setObjectName(QStringLiteral("inputTextEdit"));
    m_edit->setObjectName(QStringLiteral("inputTextEditField"));
    m_edit->setTextStyle(FieldTextStyle{AppTheme::font(AppScale::sp(18)), QColor(0x1F, 0x1F, 0x1F)});
    m_edit->setHint(QString(), FieldTextStyle{AppTheme::font(AppScale::sp(16)), inputLook::kHintColor});
    m_edit->applyTraits(FieldInputTraits{.autocorrect = false});

    const int side = static_cast<int>(std::lround(AppScale::w(12)));
    auto* box = new InputBox(m_edit, InputBoxLook{.radius = 6, .padding = QMargins(side, 0, side, 0)}, this);
    box->setFixedHeight(static_cast<int>(std::lround(AppScale::h(44))));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, static_cast<int>(std::lround(AppScale::h(15))), 0, 0);
    column->setSpacing(0);
    column->addWidget(box);
}

InputTextEdit* inputTextEdit(QWidget* parent)
{
    return new InputTextEdit(parent);
}

} // namespace qv
