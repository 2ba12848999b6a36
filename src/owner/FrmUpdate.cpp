/*
 * Builds the update window and runs at most one installer download at a time. The constructor asks
 * for the latest version before the window is shown, and only the resulting offer enables Update.
 * Update starts a Download whose progress and finished signals feed ShowProgress and
 * DownloadFinished. download_ is the shared state: while it is set, further Update clicks do
 * nothing, and the cancel button or Exit cancels it. EndDownload clears it and restores the
 * controls. A finished download whose installer starts calls endProgram and then accepts the
 * window.
 */
#include "owner/FrmUpdate.h"

#include "owner/Picture.h"
#include "owner/Service.h"
#include "owner/Update.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace arvo::owner {

FrmUpdate::FrmUpdate(ProgramState& state, Dialogs& dialogs, HttpClient& http,
                     std::function<void()> endProgram, QWidget* parent)
    : QDialog(parent), state_(state), dialogs_(dialogs), http_(http),
      endProgram_(std::move(endProgram)) {
    setObjectName(QStringLiteral("FrmUpdate"));
    setWindowTitle(QStringLiteral("Check for Updates"));
    // Each label is parented to this window, so the window owns it and deletes it.
    const auto label = [this](const char* name, const char* caption) {
        return OwnerLabel(this, name, caption);
    };
    VersionLabel = label("VersionLabel", "Current Version:");
    AvailableLabel = label("AvailableLabel", "Latest Version:");
    auto* picture = new QLabel(this);
    picture->setPixmap(OwnerPicture());
    UpdateButton = new QPushButton(QStringLiteral("Update"), this);
    UpdateButton->setObjectName(QStringLiteral("UpdateButton"));
    CancelButton = new QPushButton(QStringLiteral("Exit"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    DownloadProgress = new QProgressBar(this);
    DownloadProgress->setObjectName(QStringLiteral("DownloadProgress"));
    // The bar and its cancel button stay hidden until UpdateButton_Click shows them, and
    // EndDownload hides them again.
    DownloadProgress->setVisible(false);
    DownloadCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    DownloadCancelButton->setObjectName(QStringLiteral("DownloadCancelButton"));
    DownloadCancelButton->setVisible(false);

    auto* labels = new QVBoxLayout;
    labels->addWidget(VersionLabel);
    labels->addWidget(AvailableLabel);
    labels->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(labels, 1);
    auto* progress = new QHBoxLayout;
    progress->addWidget(DownloadProgress, 1);
    progress->addWidget(DownloadCancelButton);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UpdateButton);
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(progress);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(UpdateButton, &QPushButton::clicked, this, &FrmUpdate::UpdateButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &FrmUpdate::reject);
    connect(DownloadCancelButton, &QPushButton::clicked, this,
            &FrmUpdate::DownloadCancelButton_Click);

    // Update starts disabled, and only the version offer below can enable it.
    UpdateButton->setEnabled(false);
    // The reply is kept in reply_ for InstallerPath and DownloadInstaller when Update is clicked,
    // and for LatestVersionReply.
    reply_ = RequestLatestVersion(state_, http_);
    VersionLabel->setText(QStringLiteral("Current Version: ") + VersionText());
    const VersionOffer offer = OfferFor(reply_);
    AvailableLabel->setText(offer.availableText);
    UpdateButton->setEnabled(offer.updateOffered);
}

void FrmUpdate::UpdateButton_Click() {
    // A click while a download is running would otherwise start a second one over the same reply.
    if (download_)
        return;
    // The path is fixed before the download starts, so DownloadFinished starts the same file or
    // names it in its error.
    installerPath_ = InstallerPath(state_, reply_);
    Download* download = DownloadInstaller(state_, http_, reply_, this);
    // A download that could not start takes the same path as a failed one: the error message
    // appears, then EndDownload restores the controls.
    if (download == nullptr) {
        DownloadFinished(Download::Result::Failed);
        return;
    }
    download_ = download;
    connect(download, &Download::progress, this, &FrmUpdate::ShowProgress);
    connect(download, &Download::finished, this, &FrmUpdate::DownloadFinished);
    UpdateButton->setText(QStringLiteral("Please Wait"));
    UpdateButton->setEnabled(false);
    // A total of -1 means the size is unknown, so the bar starts in its busy state.
    ShowProgress(0, -1);
    DownloadProgress->setVisible(true);
    DownloadCancelButton->setVisible(true);
    DownloadCancelButton->setFocus();
}

void FrmUpdate::ShowProgress(qint64 received, qint64 total) {
    const QLocale locale;
    if (total > 0) {
        // Bytes up to the bar's limit (far above the largest download accepted), kibibytes past.
        const qint64 unit = total > std::numeric_limits<int>::max() ? 1024 : 1;
        // For example, a total of 3,221,225,472 bytes is above 2,147,483,647, so the range becomes
        // 0 to 3,145,728 kibibytes.
        DownloadProgress->setRange(0, int(total / unit));
        // received is capped at total, so the value never goes past the top of the range.
        DownloadProgress->setValue(int(std::min(received, total) / unit));
        DownloadProgress->setFormat(locale.formattedDataSize(received) + QStringLiteral(" of ") +
                                    locale.formattedDataSize(total));
    } else {
        // Size not known yet: a busy bar.
        DownloadProgress->setRange(0, 0);
        DownloadProgress->setFormat(locale.formattedDataSize(received));
    }
}

void FrmUpdate::DownloadCancelButton_Click() {
    if (!download_)
        return;
    // The download is cancelled before EndDownload schedules its deletion and clears download_.
    download_->Cancel();
    EndDownload();
}

void FrmUpdate::DownloadFinished(Download::Result result) {
    // The program ends only when the download completed and its installer started. An empty
    // endProgram leaves just the window closing.
    if (result == Download::Result::Done && StartInstaller(installerPath_)) {
        EndDownload();
        if (endProgram_)
            endProgram_();
        accept();
        return;
    }
    // The bar is hidden before the modal message, so stale progress is not on screen while the
    // user reads it.
    DownloadProgress->setVisible(false);
    DownloadCancelButton->setVisible(false);
    // Done here means the installer would not start, so the user is told where the saved file is.
    if (result == Download::Result::Done) {
        dialogs_.MessageBox(
            QStringLiteral("Unable to start new version. Its installer was saved as \"%1\".")
                .arg(QDir::toNativeSeparators(installerPath_)),
            QStringLiteral("Error"), Dialogs::Buttons::Ok, Dialogs::Icon::None);
    } else {
        dialogs_.MessageBox(QStringLiteral("Unable to download new version"),
                            QStringLiteral("Error"), Dialogs::Buttons::Ok, Dialogs::Icon::None);
    }
    // Update is enabled again, so the user may try once more after the error.
    EndDownload();
}

void FrmUpdate::EndDownload() {
    if (download_) {
        // Possibly inside the download's own signal.
        download_->deleteLater();
        // Clearing the pointer lets UpdateButton_Click start anew and makes reject skip
        // cancelling.
        download_ = nullptr;
    }
    DownloadProgress->setVisible(false);
    DownloadCancelButton->setVisible(false);
    UpdateButton->setText(QStringLiteral("Update"));
    // This runs only after Update was clicked, so re-enabling it restores its earlier state.
    UpdateButton->setEnabled(true);
}

void FrmUpdate::reject() {
    if (download_) {
        download_->Cancel();
        EndDownload();
    }
    // The window closes whether or not a download was running.
    QDialog::reject();
}

} // namespace arvo::owner
