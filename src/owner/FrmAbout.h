#pragma once

#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "state/ProgramState.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace arvo::owner {

// The about box: the program's version, the last scanner seen, whether the web service answers,
// and the owner. It fills itself when it is created and again on every resize, each time with
// a request to the web service; its size is fixed, so opening it fills it twice.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    frmAbout(ProgramState& state, Dialogs& dialogs, HttpClient& http, QWidget* parent = nullptr);

    // The user answered Yes to "Change Registration": the box has closed, and the registration
    // window is to open.
    bool RegistrationChosen() const { return registrationChosen_; }

    QLabel* lblVersion = nullptr;
    QLabel* lblSerialNumber = nullptr;
    QLabel* lblScannerVersionLabel = nullptr;
    QLabel* lblDatabaseLabel = nullptr;
    QLabel* RegNameLabel = nullptr;
    QLabel* CountryLabel = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* RegistrationButton = nullptr;
    QPushButton* cmdSysInfo = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Fill();
    void RegistrationButton_Click();

    ProgramState& state_;
    Dialogs& dialogs_;
    HttpClient& http_;
    bool registrationChosen_ = false;
    bool filling_ = false;
    bool fillAgain_ = false;
};

} // namespace arvo::owner
