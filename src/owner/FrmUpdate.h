#pragma once

#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "state/ProgramState.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>

namespace arvo::owner {

// The update window: asks the web service for the newest version as it opens and, when that is
// newer than this one, offers to download its installer, start it and end the program.
class FrmUpdate : public QDialog {
    Q_OBJECT
public:
    FrmUpdate(ProgramState& state, Dialogs& dialogs, HttpClient& http,
              std::function<void()> endProgram, QWidget* parent = nullptr);

    // The version request's reply, as received.
    const QString& LatestVersionReply() const { return reply_; }

    QLabel* VersionLabel = nullptr;
    QLabel* AvailableLabel = nullptr;
    QPushButton* UpdateButton = nullptr;
    QPushButton* CancelButton = nullptr;

public slots:
    void reject() override;

private:
    void UpdateButton_Click();

    ProgramState& state_;
    Dialogs& dialogs_;
    HttpClient& http_;
    std::function<void()> endProgram_;
    QString reply_;
    bool installing_ = false;
};

} // namespace arvo::owner
