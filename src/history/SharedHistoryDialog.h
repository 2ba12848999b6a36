#pragma once

#include "history/SharedPassword.h"
#include "history/SharedServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>

#include <functional>

namespace arvo::history {

// "Shared history": the PostgreSQL database that the practice's desks share their chips in,
// with "Test", which tries it without saving, and "Stop sharing". Save keeps the settings and
// the password (in the keyring, or in ~/.pgpass where no keyring answers) and hands the server,
// its password included, to applied; stopping hands over a server without a host.
class SharedHistoryDialog : public QDialog {
    Q_OBJECT
public:
    using Applied = std::function<void(const SharedServer&)>;

    explicit SharedHistoryDialog(Applied applied, QWidget* parent = nullptr);

    // The server as the fields give it; the password only when one is typed.
    SharedServer Entered() const;
    bool Testing() const { return testWatcher_.isRunning(); }
    bool Saving() const { return saving_; }

    QLineEdit* HostEdit;
    QSpinBox* PortSpin;
    QLineEdit* DatabaseEdit;
    QLineEdit* UserEdit;
    QLineEdit* PasswordEdit;
    QCheckBox* NoPasswordCheck;
    QComboBox* SslModeCombo;
    QLineEdit* DeskEdit;
    QLabel* PasswordPlaceLabel;
    QLabel* TestResultLabel;
    QPushButton* TestButton;
    QPushButton* SaveButton;
    QPushButton* StopButton;

public slots:
    // Save: keeps the password first, and the settings only once it is kept.
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Test();
    void ShowTestResult();
    void StopSharing();
    void Finish(const SharedServer& server);
    void SaveFailed(const QString& problem);
    // Asks where the password for the server entered is kept, for the placeholder and the
    // line that says where a new one goes.
    void LookUpKept();
    void ShowPasswordPlace();
    void ShowResult(const QString& text);
    // Grows the dialog to show all of its wrapped texts, which the layout's own minimum size
    // does not account for.
    void FitTexts();
    // The password that Test and Save use when none is typed: the keyring's, if it has one.
    void WithPassword(const SharedServer& server, std::function<void(const SharedServer&)> then);

    Applied applied_;
    QScrollArea* resultArea_;
    QFutureWatcher<QString> testWatcher_;
    QTimer lookUpTimer_;
    int lookUp_ = 0; // the latest question; older answers are stale
    bool keptKnown_ = false;
    KeptPassword kept_;
    bool saving_ = false;
    bool noPasswordTouched_ = false;
};

// Opens the "Shared history" dialog over parent, or brings the one already open to the front.
// applied is called with what is saved, once saved.
SharedHistoryDialog* ShowSharedHistoryDialog(QWidget* parent, SharedHistoryDialog::Applied applied);

} // namespace arvo::history
