#include "owner/FrmStartupB.h"

#include "owner/Countries.h"

#include <QGridLayout>
#include <QScreen>
#include <algorithm>

namespace arvo::owner {

FrmStartupB::FrmStartupB(ProgramState& state, Dialogs& dialogs, const QString& localeTelephoneCode,
                         QWidget* parent)
    : QDialog(parent), logic_(state, dialogs) {
    setWindowTitle(QStringLiteral("Arvo Scanner Registration"));
    setObjectName(QStringLiteral("FrmStartupB"));

    static const std::array<const char*, 9> captions = {
        "Name:",    "Address Line 1:", "Address Line 2:", "City:",          "County:",
        "Country:", "Post Code:",      "Phone Number:",   "Email Address:",
    };
    auto* grid = new QGridLayout(this);
    for (int i = 0; i < int(captions.size()); ++i) {
        Label1[i] = new QLabel(QString::fromLatin1(captions[i]), this);
        Label1[i]->setObjectName(QStringLiteral("Label1_%1").arg(i));
        grid->addWidget(Label1[i], i, 0);
    }
    // Rows of the text fields; the country box sits in row 5.
    static const std::array<int, 8> rows = {0, 1, 2, 3, 4, 6, 7, 8};
    for (int i = 0; i < int(RegText.size()); ++i) {
        RegText[i] = new QLineEdit(this);
        RegText[i]->setObjectName(QStringLiteral("RegText_%1").arg(i));
        RegText[i]->setMinimumWidth(320);
        Label1[rows[i]]->setBuddy(RegText[i]);
        grid->addWidget(RegText[i], rows[i], 1);
    }
    CountryCombo = new QComboBox(this);
    CountryCombo->setObjectName(QStringLiteral("CountryCombo"));
    CountryCombo->setEditable(true);
    // Typed text never becomes an entry of its own: every entry must carry its country.
    CountryCombo->setInsertPolicy(QComboBox::NoInsert);
    for (const CountryEntry& entry : CountryBoxEntries())
        CountryCombo->addItem(QString::fromLatin1(entry.name), int(entry.value));
    Label1[5]->setBuddy(CountryCombo);
    grid->addWidget(CountryCombo, 5, 1);

    // In the desktop's font, like every other window: the window's old fixed fonts made it
    // taller than a laptop's screen.
    Command1 = new QPushButton(QStringLiteral("Finish"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setAutoDefault(false);
    grid->addWidget(Command1, int(captions.size()), 0, 1, 2);
    connect(Command1, &QPushButton::clicked, this, &FrmStartupB::Command1_Click);

    const RegistrationFields fields = logic_.Open(localeTelephoneCode);
    const int chosen =
        fields.chosenCountry ? CountryCombo->findData(int(*fields.chosenCountry)) : -1;
    CountryCombo->setCurrentIndex(chosen);
    if (chosen < 0)
        CountryCombo->setEditText(fields.countryText);
    for (int i = 0; i < int(RegText.size()); ++i)
        RegText[i]->setText(fields.RegText[i]);
}

RegistrationFields FrmStartupB::Fields() const {
    RegistrationFields fields;
    for (int i = 0; i < int(RegText.size()); ++i)
        fields.RegText[i] = RegText[i]->text();
    fields.countryText = CountryCombo->currentText();
    // An entry counts as chosen when the box shows exactly its name, picked or typed.
    const int entry =
        CountryCombo->findText(fields.countryText, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (entry >= 0)
        fields.chosenCountry = qint16(CountryCombo->itemData(entry).toInt());
    return fields;
}

void FrmStartupB::Command1_Click() {
    if (logic_.Finish(Fields()) && logic_.Close(CountryCombo->currentText()))
        accept();
}

void FrmStartupB::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    KeepOnScreen();
}

void FrmStartupB::KeepOnScreen() {
    QScreen* on = screen();
    if (!on)
        return;
    // Centred over a window near the top of the screen, the window would put its title bar,
    // the only handle to move it by, above the screen's edge.
    const QRect area = on->availableGeometry();
    const QRect frame = frameGeometry();
    const int x = std::clamp(frame.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        move(x, y);
}

// The close box and Escape come here.
void FrmStartupB::reject() {
    if (logic_.Close(CountryCombo->currentText()))
        QDialog::reject();
}

} // namespace arvo::owner
