#pragma once

#include <QString>

namespace arvo {

// The modal questions and messages the program puts to the user. Tests answer them through a
// scripted implementation; the program uses QtDialogs.
class Dialogs {
public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Critical, Information, Question, Warning };
    enum class Answer { Ok, Yes, No };

    virtual ~Dialogs() = default;

    // Shows a modal message box and waits for the answer. An empty title stands for the
    // program's title.
    virtual Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                              Icon icon) = 0;
};

} // namespace arvo
