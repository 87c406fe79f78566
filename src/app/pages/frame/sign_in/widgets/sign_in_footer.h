#pragma once

class QLabel;
class QWidget;

namespace qv::sign_in {

// The one-line footer at the foot of both sign-in layouts.
[[nodiscard]] QLabel* buildSignInFooter(QWidget* parent);

} // namespace qv::sign_in
