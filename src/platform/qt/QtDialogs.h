#pragma once

#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

namespace arvo {

class QtDialogs final : public Dialogs {
public:
    QtDialogs(QString programTitle, QWidget* parent = nullptr)
        : programTitle_(std::move(programTitle)), parent_(parent) {}
    void SetParent(QWidget* parent) { parent_ = parent; }

    Answer MessageBox(const QString& text, const QString& title, Buttons buttons,
                      Icon icon) override;

private:
    QString programTitle_;
    QPointer<QWidget> parent_;
};

} // namespace arvo
