#pragma once

#include <QString>
#include <optional>

namespace arvo {

// The modal questions, messages and file choices the program puts to the user. Tests answer
// them through a scripted implementation; the program uses QtDialogs.
class Dialogs {
public:
    // YesNoDefaultNo: Enter answers No, for a question whose Yes cannot be undone when the
    // user may not have read what came before it.
    enum class Buttons { Ok, OkCancel, YesNo, YesNoDefaultNo };
    static bool AsksYesNo(Buttons buttons) {
        return buttons == Buttons::YesNo || buttons == Buttons::YesNoDefaultNo;
    }
    enum class Icon { None, Critical, Information, Question, Warning };
    enum class Answer { Ok, Cancel, Yes, No };

    virtual ~Dialogs() = default;

    // Shows a modal message box and waits for the answer. An empty title stands for the
    // program's title. Closing the box counts as Cancel (OkCancel) or No (either Yes/No).
    virtual Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                              Icon icon) = 0;

    // A modal box asking for one line of text; nothing when the user cancels.
    virtual std::optional<QString> InputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText = {}) = 0;

    // The file save dialog: a proposed file name, a title and a filter in Qt's form
    // ("All Files (*.txt)"). Returns the chosen path, empty when the user cancels.
    virtual QString SaveFileName(const QString& proposedName, const QString& title,
                                 const QString& filter) = 0;
};

} // namespace arvo
