#include "owner/FrmUpdate.h"

#include "owner/Picture.h"
#include "owner/Service.h"
#include "owner/Update.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace arvo::owner {

FrmUpdate::FrmUpdate(ProgramState& state, Dialogs& dialogs, HttpClient& http,
                     std::function<void()> endProgram, QWidget* parent)
    : QDialog(parent), state_(state), dialogs_(dialogs), http_(http),
      endProgram_(std::move(endProgram)) {
    setObjectName(QStringLiteral("FrmUpdate"));
    setWindowTitle(QStringLiteral("Check for Updates"));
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

    auto* labels = new QVBoxLayout;
    labels->addWidget(VersionLabel);
    labels->addWidget(AvailableLabel);
    labels->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(labels, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UpdateButton);
    buttons->addStretch();
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    connect(UpdateButton, &QPushButton::clicked, this, &FrmUpdate::UpdateButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &FrmUpdate::reject);

    UpdateButton->setEnabled(false);
    reply_ = RequestLatestVersion(state_, http_);
    VersionLabel->setText(QStringLiteral("Current Version: ") + VersionText());
    const VersionOffer offer = OfferFor(reply_);
    AvailableLabel->setText(offer.availableText);
    UpdateButton->setEnabled(offer.updateOffered);
}

void FrmUpdate::UpdateButton_Click() {
    if (installing_)
        return;
    installing_ = true;
    UpdateButton->setText(QStringLiteral("Please Wait"));
    const InstallOutcome outcome = InstallUpdate(state_, http_, reply_);
    installing_ = false;
    switch (outcome) {
    case InstallOutcome::Started:
        if (endProgram_)
            endProgram_();
        accept();
        return;
    case InstallOutcome::DownloadFailed:
        dialogs_.MessageBox(QStringLiteral("Unable to download new version"),
                            QStringLiteral("Error"), Dialogs::Buttons::Ok, Dialogs::Icon::None);
        break;
    case InstallOutcome::StartFailed:
        dialogs_.MessageBox(
            QStringLiteral("Unable to start new version. Its installer was saved as \"%1\".")
                .arg(InstallerPath(state_, reply_)),
            QStringLiteral("Error"), Dialogs::Buttons::Ok, Dialogs::Icon::None);
        break;
    }
    UpdateButton->setText(QStringLiteral("Update"));
}

// While the installer downloads the window stays: the download cannot be called back.
void FrmUpdate::reject() {
    if (!installing_)
        QDialog::reject();
}

} // namespace arvo::owner
