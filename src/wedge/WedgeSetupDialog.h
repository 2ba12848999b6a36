#pragma once

#include "state/ProgramState.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace arvo::wedge {

// frmWedge, "Keyboard Wedge Setup": the character code typed after each chip number in
// keyboard-wedge mode. "OK" keeps what was entered (anything that is not a code from 1 to 255
// becomes 13); "Cancel" and the close box change nothing.
class WedgeSetupDialog : public QDialog {
    Q_OBJECT
public:
    WedgeSetupDialog(ProgramState& state, QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Text1;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QLabel* Image3;

private:
    void OKButton_Click();

    ProgramState& state_;
};

} // namespace arvo::wedge
