#pragma once

#include "platform/Dialogs.h"

#include <QList>
#include <QQueue>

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

    Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                      Icon icon) override {
        shown_.append({text, title, buttons, icon});
        if (!answers_.isEmpty())
            return answers_.dequeue();
        return buttons == Buttons::YesNo ? Answer::No : Answer::Ok;
    }

private:
    QQueue<Answer> answers_;
    QList<Shown> shown_;
};

} // namespace arvo::test
