#pragma once

#include "owner/Registration.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

namespace arvo::owner {

// The registration window: the owner's details and country. It reads the owner file as it
// opens and writes it whenever it closes.
class FrmStartupB : public QDialog {
    Q_OBJECT
public:
    FrmStartupB(ProgramState& state, Dialogs& dialogs, const QString& localeTelephoneCode,
                QWidget* parent = nullptr);

    // The controls by the names the program has always used.
    std::array<QLabel*, 9> Label1{};
    std::array<QLineEdit*, 8> RegText{};
    QComboBox* CountryCombo = nullptr;
    QPushButton* Command1 = nullptr;

    const Registration& Logic() const { return logic_; }

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Moves the window, title bar and all, inside the screen's free area.
    void KeepOnScreen();
    void Command1_Click();
    RegistrationFields Fields() const;

    Registration logic_;
};

} // namespace arvo::owner
