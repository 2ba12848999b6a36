/*
 * The about dialog builds its labels and buttons, then fills them through Fill, which takes the
 * texts from ComposeAbout and the database line from DatabaseText. Fill runs in the constructor
 * and again on every resize. A pair of flags stops Fill from nesting during its web request and
 * repeats the fill when a resize arrived in the meantime. "Change Registration" closes the box
 * with accept after a Yes, and the caller tells it apart from OK through RegistrationChosen.
 */
#include "owner/FrmAbout.h"

#include "owner/About.h"
#include "owner/Picture.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace arvo::owner {

frmAbout::frmAbout(ProgramState& state, Dialogs& dialogs, HttpClient& http, QWidget* parent)
    : QDialog(parent), state_(state), dialogs_(dialogs), http_(http) {
    setObjectName(QStringLiteral("frmAbout"));
    const auto label = [this](const char* name, const char* caption) {
        return OwnerLabel(this, name, caption);
    };
    lblVersion = label("lblVersion", "Version");
    // These starting captions are replaced by Fill before the box is shown.
    lblSerialNumber = label("lblSerialNumber", "Scanner S/N: Not Connected");
    lblScannerVersionLabel = label("lblScannerVersionLabel", "Scanner Version: Not Connected");
    lblDatabaseLabel = label("lblDatabaseLabel", "Tallisk Database Offline");
    RegNameLabel = label("RegNameLabel", "Registered Name: Not Registered");
    CountryLabel = label("CountryLabel", "Registration Country: United Kingdom");

    auto* picture = new QLabel(this);
    picture->setPixmap(OwnerPicture());
    picture->setAlignment(Qt::AlignTop);

    auto* labels = new QVBoxLayout;
    for (QLabel* l : {lblVersion, lblSerialNumber, lblScannerVersionLabel, lblDatabaseLabel,
                      RegNameLabel, CountryLabel})
        labels->addWidget(l);
    auto* top = new QHBoxLayout;
    top->addWidget(picture);
    // Stretch 1 gives the spare width to the label column, so the picture keeps its own size.
    top->addLayout(labels, 1);

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    RegistrationButton = new QPushButton(QStringLiteral("Change Registration"), this);
    RegistrationButton->setObjectName(QStringLiteral("RegistrationButton"));
    cmdSysInfo = new QPushButton(QStringLiteral("&System Info..."), this);
    cmdSysInfo->setObjectName(QStringLiteral("cmdSysInfo"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdOK);
    buttons->addWidget(RegistrationButton);
    buttons->addWidget(cmdSysInfo);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    // OK and a confirmed "Change Registration" both accept; only registrationChosen_ separates the
    // two outcomes.
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(RegistrationButton, &QPushButton::clicked, this, &frmAbout::RegistrationButton_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, [this] { StartSysInfo(dialogs_); });

    // Fill runs before the size is fixed so that the size hint takes in the filled texts, which
    // are never narrower than 520 pixels.
    Fill();
    // A fixed size, as a dialog box has: the only resize is the one of its first display.
    setFixedSize(sizeHint().expandedTo(QSize(520, 0)));
}

void frmAbout::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Fill();
}

void frmAbout::Fill() {
    // A resize that comes while the web request runs fills the box once more afterwards.
    if (filling_) {
        // A nested call only records that one more pass is needed; the running call makes that
        // pass.
        fillAgain_ = true;
        return;
    }
    filling_ = true;
    do {
        // Cleared at the start of each pass, so a resize during this pass's request causes another
        // pass.
        fillAgain_ = false;
        const AboutTexts texts = ComposeAbout(state_);
        setWindowTitle(texts.caption);
        lblVersion->setText(texts.version);
        RegNameLabel->setText(texts.registeredName);
        lblSerialNumber->setText(texts.serialNumber);
        lblScannerVersionLabel->setText(texts.scannerVersion);
        CountryLabel->setText(texts.country);
        lblDatabaseLabel->setText(DatabaseText(state_, http_));
    } while (fillAgain_);
    filling_ = false;
}

void frmAbout::RegistrationButton_Click() {
    const auto answer = dialogs_.MessageBox(
        QStringLiteral("Changing registration country will require the scanner to be reset, do "
                       "you want to continue?"),
        {}, Dialogs::Buttons::YesNo, Dialogs::Icon::None);
    if (answer != Dialogs::Answer::Yes)
        return;
    // Set before accept so that the caller sees it once the dialog's exec returns.
    registrationChosen_ = true;
    accept();
}

} // namespace arvo::owner
