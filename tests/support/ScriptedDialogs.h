#pragma once

#include "platform/Dialogs.h"

#include <QList>
#include <QQueue>
#include <functional>

namespace arvo::test {

// Answers message boxes, input boxes and file dialogs from a script and remembers every one
// shown. Without a scripted answer a message box takes its safe answer (No, Cancel or OK), an
// input box is cancelled and a file dialog is cancelled.
class ScriptedDialogs final : public Dialogs {
public:
    enum class Kind { Message, Input, SaveFile };
    struct Shown {
        Kind kind = Kind::Message;
        QString text; // the message, the prompt, or the proposed file name
        QString title;
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::None;
        QString filter; // file dialogs
    };

    void QueueAnswer(Answer answer) { answers_.enqueue(answer); }
    // std::nullopt: the user cancels the input box.
    void QueueInput(std::optional<QString> text) { inputs_.enqueue(std::move(text)); }
    // An empty path: the user cancels the file dialog.
    void QueueSavePath(QString path) { savePaths_.enqueue(std::move(path)); }

    const QList<Shown>& ShownBoxes() const { return shown_; }
    void Clear() { shown_.clear(); }
    // Runs while a box is shown, as the event loop would run timers and menu commands.
    std::function<void(const Shown&)> onShow;

    Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                      Icon icon) override {
        Show({Kind::Message, text, title, buttons, icon, {}});
        if (!answers_.isEmpty())
            return answers_.dequeue();
        switch (buttons) {
        case Buttons::YesNo:
        case Buttons::YesNoDefaultNo:
            return Answer::No;
        case Buttons::OkCancel:
            return Answer::Cancel;
        case Buttons::Ok:
            break;
        }
        return Answer::Ok;
    }

    std::optional<QString> InputBox(const QString& prompt, const QString& title,
                                    const QString&) override {
        Show({Kind::Input, prompt, title, Buttons::OkCancel, Icon::None, {}});
        return inputs_.isEmpty() ? std::nullopt : inputs_.dequeue();
    }

    QString SaveFileName(const QString& proposedName, const QString& title,
                         const QString& filter) override {
        Show({Kind::SaveFile, proposedName, title, Buttons::OkCancel, Icon::None, filter});
        return savePaths_.isEmpty() ? QString() : savePaths_.dequeue();
    }

private:
    void Show(Shown shown) {
        shown_.append(std::move(shown));
        if (onShow)
            onShow(shown_.last());
    }

    QQueue<Answer> answers_;
    QQueue<std::optional<QString>> inputs_;
    QQueue<QString> savePaths_;
    QList<Shown> shown_;
};

} // namespace arvo::test
