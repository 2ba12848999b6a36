#pragma once

#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "state/ProgramState.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <functional>

namespace arvo::owner {

// The update window: asks the web service for the newest version as it opens and, when that is
// newer than this one, offers to download its installer, start it and end the program. The
// download shows its progress and may be cancelled; the window takes input meanwhile.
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
    // Shown while the installer downloads.
    QProgressBar* DownloadProgress = nullptr;
    QPushButton* DownloadCancelButton = nullptr;

    bool Downloading() const { return download_ != nullptr; }

public slots:
    // Exit, Escape or the close box: a download under way is cancelled first.
    void reject() override;

private:
    void UpdateButton_Click();
    void DownloadCancelButton_Click();
    void ShowProgress(qint64 received, qint64 total);
    void DownloadFinished(Download::Result result);
    // Puts the window back as it was before Update was clicked.
    void EndDownload();

    ProgramState& state_;
    Dialogs& dialogs_;
    HttpClient& http_;
    std::function<void()> endProgram_;
    QString reply_;
    QString installerPath_;
    QPointer<Download> download_;
};

} // namespace arvo::owner
