/*
 * Shows Qt's standard modal dialogs for the program, each parented to the current parent widget,
 * and translates their results into Dialogs answers. An empty title becomes the program title,
 * except in the save dialog, which passes the title as given.
 */
#include "platform/qt/QtDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace arvo {

Dialogs::Answer QtDialogs::MessageBox(const QString& text, const QString& title, Buttons buttons,
                                      Icon icon) {
    QMessageBox box(parent_);
    box.setWindowTitle(TitleOr(title));
    box.setText(text);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    }
    switch (buttons) {
    case Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        break;
    case Buttons::YesNoDefaultNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    case Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // exec returns the standard button that closed the box; any other result, Ok included, falls
    // through to the checks below.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        break;
    }
    // A box closed by its window's close button: the safe answer of its kind.
    if (AsksYesNo(buttons) && box.clickedButton() == nullptr)
        return Answer::No;
    if (buttons == Buttons::OkCancel && box.clickedButton() == nullptr)
        return Answer::Cancel;
    return Answer::Ok;
}

std::optional<QString> QtDialogs::InputBox(const QString& prompt, const QString& title,
                                           const QString& defaultText) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, TitleOr(title), prompt, QLineEdit::Normal, defaultText, &ok);
    // Cancel gives no value, which callers can tell apart from accepted empty text.
    if (!ok)
        return std::nullopt;
    return text;
}

QString QtDialogs::SaveFileName(const QString& proposedName, const QString& title,
                                const QString& filter) {
    // Qt returns an empty name when the user cancels.
    return QFileDialog::getSaveFileName(parent_, title, proposedName, filter);
}

} // namespace arvo
