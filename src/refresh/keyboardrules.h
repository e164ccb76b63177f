// Input rules of the slot fields: Enter in either field starts or stops the slot, interval
// fields take only the characters of a number when typed, and every field holds one line.
#pragma once

#include <QHash>
#include <QObject>

class QKeyEvent;

namespace refresh {

class Slot;

// Whether a key typed into an interval field may reach it: digits, ".", backspace and
// Enter pass, as do keys that type nothing (arrows, Delete, Shift+Insert, Tab); every
// other typed character is dropped, Ctrl+letter combinations included.
bool intervalKeyAllowed(const QKeyEvent &event);

class KeyboardRules : public QObject
{
    Q_OBJECT
public:
    explicit KeyboardRules(QObject *parent = nullptr);

    // Watches the slot's address and interval fields and makes each hold one line.
    void addSlot(Slot *slot);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Binding
    {
        Slot *slot;
        bool interval;
    };
    QHash<QObject *, Binding> m_fields;
};

} // namespace refresh
