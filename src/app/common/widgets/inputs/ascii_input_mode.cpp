#include "ascii_input_mode.h"

#include "channel_input_mode_switcher.h"

#include <QApplication>
#include <QEvent>
#include <QInputMethod>
#include <QInputMethodQueryEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

struct Shared
{
    std::shared_ptr<InputModeSwitcher> switcher;
    // The instances whose field has the focus and hides its text, oldest first. An instance leaves
    // the list before it is destroyed, so no pointer here dangles.
    std::vector<AsciiInputMode*> owners;
    // By id, not by pointer: a new instance may reuse a destroyed one's address.
    std::uint64_t activeOwner = 0;
    std::uint64_t nextId = 1;
    bool applyScheduled = false;
};

Shared& shared()
{
    static Shared state;
    return state;
}

} // namespace

namespace {

InputModeSwitcher& switcher()
{
    auto& s = shared();
    if (!s.switcher) {
        s.switcher = std::make_shared<ChannelInputModeSwitcher>();
    }
    return *s.switcher;
}

[[nodiscard]] bool isOwner(const AsciiInputMode* mode)
{
    const auto& owners = shared().owners;
    return std::find(owners.begin(), owners.end(), mode) != owners.end();
}

} // namespace

AsciiInputMode::AsciiInputMode(QWidget* field, bool obscureText)
    : QObject(field)
    , m_field(field)
    , m_obscureText(obscureText)
    , m_id(shared().nextId++)
{
    setObjectName(QStringLiteral("asciiInputMode"));
    field->installEventFilter(this);
    m_hasFocus = field->hasFocus();
    updateOwner();
}

AsciiInputMode::~AsciiInputMode()
{
    m_hasFocus = false;
    updateOwner();
}

void AsciiInputMode::setObscureText(bool obscureText)
{
    if (obscureText == m_obscureText) {
        return;
    }
    m_obscureText = obscureText;
    updateOwner();
}

void AsciiInputMode::setSwitcher(std::shared_ptr<InputModeSwitcher> switcher)
{
    shared().switcher = std::move(switcher);
    shared().activeOwner = 0;
}

bool AsciiInputMode::isActiveOwner() const
{
    return shared().activeOwner == m_id;
}

bool AsciiInputMode::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_hasFocus = event->type() == QEvent::FocusIn;
        updateOwner();
    }
    return QObject::eventFilter(watched, event);
}

void AsciiInputMode::updateOwner()
{
    auto& owners = shared().owners;
    const bool owns = m_hasFocus && m_obscureText;
    if (owns && !isOwner(this)) {
        owners.push_back(this);
    } else if (!owns) {
        std::erase(owners, this);
    }
    scheduleApply();
}

void AsciiInputMode::scheduleApply()
{
    auto& s = shared();
    if (s.applyScheduled) {
        return;
    }
    s.applyScheduled = true;
    QMetaObject::invokeMethod(qApp, &AsciiInputMode::apply, Qt::QueuedConnection);
}

void AsciiInputMode::apply()
{
    auto& s = shared();
    s.applyScheduled = false;
    AsciiInputMode* owner = s.owners.empty() ? nullptr : s.owners.back();
    const std::uint64_t ownerId = owner == nullptr ? 0 : owner->m_id;
    if (ownerId == s.activeOwner) {
        return;
    }
    s.activeOwner = ownerId;
    if (owner == nullptr) {
        switcher().restoreInputMode();
        return;
    }
    // Asked after pending repaints, when the field is really on screen with the focus; a request
    // whose owner changed or went meanwhile is dropped.
    QTimer::singleShot(0, owner, [owner] {
        const bool stillWanted =
            shared().activeOwner == owner->m_id && isOwner(owner) && owner->m_field && owner->m_field->isVisible();
        if (stillWanted) {
            switcher().setAsciiInputMode();
        }
    });
}

} // namespace qv
