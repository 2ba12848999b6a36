#pragma once

// Another application's text field, as the keyboard wedge sees it: a window of its own with a
// focused line edit, under a real X server, recording every key event that reaches it.

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

namespace arvo::test {

class TypingTarget : public QWidget {
public:
    struct Key {
        bool press;
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
    };

    TypingTarget() {
        setWindowTitle(QStringLiteral("Practice form"));
        edit = new QLineEdit(this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(edit);
        edit->installEventFilter(this);
        resize(400, 80);
    }

    // Shows the window and gives it the keyboard focus; false when the X server would not.
    bool Activate() {
        show();
        activateWindow();
        if (!QTest::qWaitForWindowActive(this))
            return false;
        edit->setFocus();
        return QTest::qWaitFor([this] { return edit->hasFocus(); });
    }

    void Clear() {
        edit->clear();
        keys.clear();
    }

    QList<Key> Presses() const {
        QList<Key> presses;
        for (const Key& k : keys)
            if (k.press)
                presses << k;
        return presses;
    }
    int Releases() const { return int(keys.size() - Presses().size()); }

    // Qt key codes of the presses, in order.
    QList<int> PressedKeys() const {
        QList<int> codes;
        for (const Key& k : Presses())
            codes << k.key;
        return codes;
    }

    QLineEdit* edit;
    QList<Key> keys;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* k = static_cast<QKeyEvent*>(event);
            keys << Key{event->type() == QEvent::KeyPress, k->key(), k->text(), k->modifiers()};
        }
        return QWidget::eventFilter(watched, event);
    }
};

// Loads a keyboard layout ("us", "fr") on the X server of the test, as a user would.
inline bool SetKeyboardLayout(const QString& layout) {
    return QProcess::execute(QStringLiteral("setxkbmap"),
                             {QStringLiteral("-display"), qEnvironmentVariable("DISPLAY"),
                              QStringLiteral("-layout"), layout}) == 0;
}

} // namespace arvo::test
