#include "refresh/keyboardrules.h"

#include "refresh/singleline.h"
#include "refresh/slot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace refresh {

namespace {

bool isEnter(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

bool intervalKeyAllowed(const QKeyEvent &event)
{
    const int key = event.key();
    if (isEnter(key) || key == Qt::Key_Backspace)
        return true;
    // Ctrl+letter types a control character: Ctrl+V, Ctrl+C and Ctrl+X do not reach the field.
    const Qt::KeyboardModifiers mods = event.modifiers();
    if ((mods & Qt::ControlModifier) && !(mods & Qt::AltModifier) && key >= Qt::Key_A
        && key <= Qt::Key_Z)
        return false;
    const QString text = event.text();
    if (text.isEmpty())
        return true; // navigation, Delete, Shift+Insert and the like type nothing
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Delete
        || key == Qt::Key_Escape)
        return true;
    for (const QChar c : text) {
        if (!(c == u'.' || (c >= u'0' && c <= u'9')))
            return false;
    }
    return true;
}

KeyboardRules::KeyboardRules(QObject *parent)
    : QObject(parent)
{
}

void KeyboardRules::addSlot(Slot *slot)
{
    QLineEdit *address = slot->controls().address;
    QLineEdit *interval = slot->controls().interval;
    m_fields.insert(address, {slot, false});
    m_fields.insert(interval, {slot, true});
    // Typed text only: an input method would bypass the character rule.
    interval->setAttribute(Qt::WA_InputMethodEnabled, false);
    for (QLineEdit *field : {address, interval}) {
        field->setValidator(new SingleLineValidator(field));
        field->installEventFilter(this);
    }
}

bool KeyboardRules::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto it = m_fields.constFind(watched);
    if (it == m_fields.constEnd())
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const Binding binding = *it;
    if (binding.interval && !intervalKeyAllowed(*key))
        return true;
    if (key->matches(QKeySequence::Paste)) {
        // Pasted as one edit without its line breaks, so Ctrl+Z takes it back; left to the
        // validator, the field would be set anew and forget what it could undo.
        auto *field = static_cast<QLineEdit *>(watched);
        // Ctrl+Shift+Insert pastes the selection on X11, as QLineEdit does.
        const bool selection = key->key() == Qt::Key_Insert
            && key->modifiers().testFlags(Qt::ControlModifier | Qt::ShiftModifier);
        const QString clip = QGuiApplication::clipboard()->text(
            selection ? QClipboard::Selection : QClipboard::Clipboard);
        if (!field->isReadOnly() && containsLineBreak(clip)) {
            field->insert(withoutLineBreaks(clip));
            return true;
        }
    }
    // Every key-down counts, auto-repeat included; the field still gets the key.
    if (isEnter(key->key()))
        binding.slot->toggle();
    return false;
}

} // namespace refresh
