#pragma once

#include "platform/Dialogs.h"

#include <QList>
#include <QQueue>
#include <functional>

namespace arvo::test {

// Answers message boxes from a script and remembers every box shown. Without a scripted
// answer, a Yes/No question is answered No.
class ScriptedDialogs final : public Dialogs {
public:
    struct Shown {
        QString text;
        QString title;
        Buttons buttons;
        Icon icon;
    };

    void QueueAnswer(Answer answer) { answers_.enqueue(answer); }
    const QList<Shown>& ShownBoxes() const { return shown_; }
    void Clear() { shown_.clear(); }
    // Runs while a box is shown, as the event loop would run timers and menu commands.
    std::function<void(const Shown&)> onShow;

    Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                      Icon icon) override {
        shown_.append({text, title, buttons, icon});
        if (onShow)
            onShow(shown_.last());
        if (!answers_.isEmpty())
            return answers_.dequeue();
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }

private:
    QQueue<Answer> answers_;
    QList<Shown> shown_;
};

} // namespace arvo::test
