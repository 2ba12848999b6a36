/*
 * Dialogs carried out with Qt widgets, holding the program title used when a box is given none and
 * the widget that boxes are parented to, which may change later.
 */
#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace arvo {

class QtDialogs final : public Dialogs {
public:
    explicit QtDialogs(QString programTitle, QWidget* parent = nullptr)
        : programTitle_(std::move(programTitle)), parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                      Icon icon) override;
    std::optional<QString> InputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    QString SaveFileName(const QString& proposedName, const QString& title,
                         const QString& filter) override;

private:
    QString TitleOr(const QString& title) const { return title.isEmpty() ? programTitle_ : title; }

    QString programTitle_;
    // QPointer turns null when the widget is destroyed, so a box opened afterwards has no parent
    // instead of a deleted one.
    QPointer<QWidget> parent_;
};

} // namespace arvo
