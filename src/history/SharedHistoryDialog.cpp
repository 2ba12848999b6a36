/*
 * Lets the user enter a PostgreSQL server, database, user, password, TLS mode and desk name for
 * the shared history, test them and save them, and hands the saved server to the caller through
 * applied_. A test runs on the global thread pool and its answer comes back through testWatcher_
 * on the dialog's thread. Typing in the host, port, database or user fields restarts lookUpTimer_,
 * which runs LookUpKept; the lookUp_ counter drops answers that a later lookup has overtaken. The
 * saving_ flag keeps Save, Test and a second save apart while a password is being stored. FitTexts
 * sizes the result area and the dialog after every text change and resize.
 */
#include "history/SharedHistoryDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QPromise>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSysInfo>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace arvo::history {

namespace {

const QString kTitle = QStringLiteral("Shared history");
// Typing restarts this delay, so the kept password is looked up once typing pauses rather than on
// every keystroke.
constexpr int kLookUpDelayMs = 300;
// As many lines of an answer to Test as are shown without scrolling.
constexpr int kResultLines = 10;

// Gives the hint for the three known modes; any other mode, such as one typed into the settings
// file by hand, gets an empty hint and an empty tooltip.
QString SslModeHint(const QString& mode) {
    if (mode == QLatin1String("prefer"))
        return QStringLiteral("Encrypted where the server offers it");
    if (mode == QLatin1String("require"))
        return QStringLiteral("Always encrypted; the server's certificate is not checked");
    if (mode == QLatin1String("verify-full"))
        return QStringLiteral("Always encrypted, to a server whose certificate and name are "
                              "checked against ~/.postgresql/root.crt");
    return QString();
}

} // namespace

SharedHistoryDialog::SharedHistoryDialog(Applied applied, QWidget* parent)
    : QDialog(parent), applied_(std::move(applied)) {
    setObjectName(QStringLiteral("SharedHistoryDialog"));
    setWindowTitle(kTitle);

    // The password field starts empty. Finish saves the settings with the password cleared, and
    // LookUpKept finds where a password is kept.
    const SharedServer saved = SharedServer::Load();

    auto* intro = new QLabel(
        QStringLiteral("Desks that share a chip history keep it in one PostgreSQL database. "
                       "Each desk's chips carry its name."),
        this);
    intro->setWordWrap(true);

    HostEdit = new QLineEdit(saved.host, this);
    HostEdit->setObjectName(QStringLiteral("HostEdit"));
    HostEdit->setPlaceholderText(QStringLiteral("server name or address"));
    PortSpin = new QSpinBox(this);
    PortSpin->setObjectName(QStringLiteral("PortSpin"));
    // The valid TCP port range; a saved port outside it is clamped by the spin box.
    PortSpin->setRange(1, 65535);
    PortSpin->setValue(saved.port);
    DatabaseEdit = new QLineEdit(saved.database, this);
    DatabaseEdit->setObjectName(QStringLiteral("DatabaseEdit"));
    UserEdit = new QLineEdit(saved.user, this);
    UserEdit->setObjectName(QStringLiteral("UserEdit"));
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    NoPasswordCheck =
        new QCheckBox(QStringLiteral("No password (use ~/.pgpass or peer authentication)"), this);
    NoPasswordCheck->setObjectName(QStringLiteral("NoPasswordCheck"));
    SslModeCombo = new QComboBox(this);
    SslModeCombo->setObjectName(QStringLiteral("SslModeCombo"));
    for (const char* mode : kSslModes)
        SslModeCombo->addItem(QString::fromLatin1(mode));
    // A mode set by hand in the settings file stays as it is.
    if (SslModeCombo->findText(saved.sslMode) < 0)
        SslModeCombo->addItem(saved.sslMode);
    // Once the saved mode has been added if it was missing, findText always finds it.
    SslModeCombo->setCurrentIndex(SslModeCombo->findText(saved.sslMode));
    for (int i = 0; i < SslModeCombo->count(); ++i)
        SslModeCombo->setItemData(i, SslModeHint(SslModeCombo->itemText(i)), Qt::ToolTipRole);
    auto* sslHint = new QLabel(this);
    sslHint->setWordWrap(true);
    DeskEdit = new QLineEdit(saved.desk, this);
    DeskEdit->setObjectName(QStringLiteral("DeskEdit"));
    // The host name is only a suggestion shown in the empty field; Entered reads the field's own
    // text, so an untouched field gives an empty desk.
    DeskEdit->setPlaceholderText(QSysInfo::machineHostName());

    PasswordPlaceLabel = new QLabel(this);
    PasswordPlaceLabel->setObjectName(QStringLiteral("PasswordPlaceLabel"));
    PasswordPlaceLabel->setWordWrap(true);
    TestResultLabel = new QLabel(this);
    TestResultLabel->setObjectName(QStringLiteral("TestResultLabel"));
    TestResultLabel->setWordWrap(true);
    // Selectable and plain text, so a server's message, which can hold statements an administrator
    // must run, can be copied and is shown as it stands.
    TestResultLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TestResultLabel->setTextFormat(Qt::PlainText);
    TestResultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A long answer (the statements an administrator must run) scrolls rather than making the
    // dialog taller than the screen.
    resultArea_ = new QScrollArea(this);
    resultArea_->setWidget(TestResultLabel);
    resultArea_->setWidgetResizable(true);
    resultArea_->setFrameShape(QFrame::NoFrame);
    resultArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    // Kept so that accept can disable Save while a password is being stored.
    SaveButton = buttons->button(QDialogButtonBox::Save);
    // Apart from Save and Cancel: neither closes the dialog as they do.
    TestButton = new QPushButton(QStringLiteral("Test"), this);
    TestButton->setObjectName(QStringLiteral("TestButton"));
    // Without this, Enter in a field could press Test or Stop; with it, Enter goes to the default
    // Save button and so to accept.
    TestButton->setAutoDefault(false);
    StopButton = new QPushButton(QStringLiteral("Stop sharing"), this);
    StopButton->setObjectName(QStringLiteral("StopButton"));
    StopButton->setAutoDefault(false);
    StopButton->setToolTip(QStringLiteral("This desk goes back to a history of its own. The "
                                          "shared history stays on the server."));
    // Stop sharing is offered only when a saved server has a host.
    StopButton->setVisible(saved.IsSet());

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Server:"), HostEdit);
    form->addRow(QStringLiteral("&Port:"), PortSpin);
    form->addRow(QStringLiteral("&Database:"), DatabaseEdit);
    form->addRow(QStringLiteral("&User:"), UserEdit);
    form->addRow(QStringLiteral("Pass&word:"), PasswordEdit);
    form->addRow(QString(), NoPasswordCheck);
    form->addRow(QString(), PasswordPlaceLabel);
    form->addRow(QStringLiteral("&TLS mode:"), SslModeCombo);
    form->addRow(QString(), sslHint);
    form->addRow(QStringLiteral("D&esk:"), DeskEdit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(resultArea_);
    layout->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(TestButton);
    bottom->addWidget(StopButton);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);

    const auto showSslHint = [this, sslHint] {
        sslHint->setText(SslModeHint(SslModeCombo->currentText()));
        FitTexts();
    };
    // Run once so that the hint matches the initial mode before any change.
    showSslHint();
    connect(SslModeCombo, &QComboBox::currentTextChanged, this, showSslHint);
    // Any change of the box by the user counts as a choice, which LookUpKept then leaves alone.
    connect(NoPasswordCheck, &QCheckBox::toggled, this, [this](bool none) {
        noPasswordTouched_ = true;
        PasswordEdit->setEnabled(!none);
        ShowPasswordPlace();
    });
    // Typing a password is a choice as well, so a lookup answer will not tick No password over it.
    connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { noPasswordTouched_ = true; });
    connect(TestButton, &QPushButton::clicked, this, &SharedHistoryDialog::Test);
    connect(StopButton, &QPushButton::clicked, this, &SharedHistoryDialog::StopSharing);
    connect(buttons, &QDialogButtonBox::accepted, this, &SharedHistoryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SharedHistoryDialog::reject);
    // The watcher signals on the dialog's thread, so ShowTestResult can touch widgets.
    connect(&testWatcher_, &QFutureWatcher<QString>::finished, this,
            &SharedHistoryDialog::ShowTestResult);

    // The password kept belongs to one server, database and user.
    lookUpTimer_.setSingleShot(true);
    lookUpTimer_.setInterval(kLookUpDelayMs);
    connect(&lookUpTimer_, &QTimer::timeout, this, &SharedHistoryDialog::LookUpKept);
    // Forgets the old answer at once, so the placeholder stops naming where another server's
    // password is kept until the new lookup answers.
    const auto keyChanged = [this] {
        keptKnown_ = false;
        ShowPasswordPlace();
        lookUpTimer_.start();
    };
    for (QLineEdit* edit : {HostEdit, DatabaseEdit, UserEdit})
        connect(edit, &QLineEdit::textChanged, this, keyChanged);
    connect(PortSpin, &QSpinBox::valueChanged, this, keyChanged);

    // The first lookup runs without the typing delay.
    ShowPasswordPlace();
    LookUpKept();
    // Wide enough for about 84 average characters, so the hints and results wrap into few lines.
    setMinimumWidth(fontMetrics().averageCharWidth() * 84);
}

// Every field is trimmed except the password, whose spaces may be part of it. The password stays
// empty when No password is ticked, which WithPassword and accept rely on.
SharedServer SharedHistoryDialog::Entered() const {
    SharedServer server;
    server.host = HostEdit->text().trimmed();
    server.port = PortSpin->value();
    server.database = DatabaseEdit->text().trimmed();
    server.user = UserEdit->text().trimmed();
    server.sslMode = SslModeCombo->currentText();
    server.desk = DeskEdit->text().trimmed();
    if (!NoPasswordCheck->isChecked())
        server.password = PasswordEdit->text();
    return server;
}

// Calls then at once when no password is wanted or one was typed. Otherwise the kept password is
// read first, and the QPointer drops the answer if the dialog is gone by then.
void SharedHistoryDialog::WithPassword(const SharedServer& server,
                                       std::function<void(const SharedServer&)> then) {
    if (NoPasswordCheck->isChecked() || !server.password.isEmpty()) {
        then(server);
        return;
    }
    QPointer<SharedHistoryDialog> self(this);
    ReadPassword(server, [self, server, then](const QString& password) {
        if (self == nullptr)
            return;
        SharedServer withPassword = server;
        withPassword.password = password;
        then(withPassword);
    });
}

// Test stays disabled from here until ShowTestResult, and Testing() turns away a second click in
// between.
void SharedHistoryDialog::Test() {
    if (Testing())
        return;
    const SharedServer server = Entered();
    if (!server.IsSet()) {
        ShowResult(QStringLiteral("Give the name or address of the server first."));
        return;
    }
    TestButton->setEnabled(false);
    ShowResult(QStringLiteral("Testing…"));
    WithPassword(server, [this](const SharedServer& server) {
        // The connection may take seconds to fail; the answer comes back through the watcher,
        // which goes with this dialog, so a dialog closed meanwhile is never touched.
        auto promise = std::make_shared<QPromise<QString>>();
        testWatcher_.setFuture(promise->future());
        promise->start();
        QThreadPool::globalInstance()->start([promise, server] {
            // An empty string from TestSharedServer means the connection worked; any other text is
            // the problem to show.
            promise->addResult(TestSharedServer(server));
            promise->finish();
        });
    });
}

void SharedHistoryDialog::ShowTestResult() {
    // Test stays disabled while a save started by accept is still under way.
    TestButton->setEnabled(!saving_);
    // The result is read only when one was added.
    const QString problem =
        testWatcher_.future().resultCount() > 0 ? testWatcher_.result() : QStringLiteral("");
    ShowResult(problem.isEmpty() ? QStringLiteral("Connected: the shared history is ready.")
                                 : problem);
}

// Save and Enter come here, so the fields are checked before the dialog closes. An empty host
// means stop sharing, and saving_ turns away a second save while the password is being stored.
void SharedHistoryDialog::accept() {
    if (saving_)
        return;
    const SharedServer server = Entered();
    if (!server.IsSet()) {
        StopSharing();
        return;
    }
    // Test needs only a host, but saving needs the database and the user too.
    if (server.database.isEmpty() || server.user.isEmpty()) {
        ShowResult(QStringLiteral("Give the database and the user as well."));
        (server.database.isEmpty() ? DatabaseEdit : UserEdit)->setFocus();
        return;
    }
    saving_ = true;
    SaveButton->setEnabled(false);
    TestButton->setEnabled(false);
    ShowResult(QStringLiteral("Saving…"));
    QPointer<SharedHistoryDialog> self(this);
    // The dialog may be closed before storing answers; an error keeps it open through SaveFailed,
    // and success closes it through Finish with the password included.
    const auto stored = [self, server](Stored, const QString& error) {
        if (self == nullptr)
            return;
        if (!error.isEmpty())
            self->SaveFailed(error);
        else
            self->Finish(server);
    };
    // Ticked No password stores an empty password; a typed one is stored. With an empty field, the
    // kept password is read and passed on without being stored again.
    if (NoPasswordCheck->isChecked())
        StorePassword(server, QString(), stored);
    else if (!server.password.isEmpty())
        StorePassword(server, server.password, stored);
    else // the password kept stays as it is
        WithPassword(server, [this](const SharedServer& server) { Finish(server); });
}

void SharedHistoryDialog::SaveFailed(const QString& problem) {
    saving_ = false;
    SaveButton->setEnabled(true);
    // Test becomes usable again only if no test is still running.
    TestButton->setEnabled(!Testing());
    ShowResult(problem + QStringLiteral(" Nothing was saved."));
}

// applied_ gets the server with its password, while the settings file gets it without one. saving_
// is reset before the dialog closes.
void SharedHistoryDialog::Finish(const SharedServer& server) {
    SharedServer saved = server;
    saved.password.clear();
    saved.Save();
    if (applied_)
        applied_(server);
    saving_ = false;
    QDialog::accept();
}

// Starts from the saved settings, not the fields, so unsaved edits are dropped. Clearing the host
// makes IsSet false, which stops the sharing. QDialog::accept is called directly, so the checks in
// accept are skipped.
void SharedHistoryDialog::StopSharing() {
    // The rest stays, for sharing again later.
    SharedServer server = SharedServer::Load();
    server.host.clear();
    server.Save();
    if (applied_)
        applied_(server);
    QDialog::accept();
}

void SharedHistoryDialog::LookUpKept() {
    const SharedServer server = Entered();
    // The counter moves even when no host is set, so that an earlier lookup still on its way is
    // ignored. For example, the answer to lookup 3 is dropped once typing has started lookup 4.
    const int asked = ++lookUp_;
    if (!server.IsSet())
        return;
    QPointer<SharedHistoryDialog> self(this);
    FindPassword(server, [self, asked](const KeptPassword& kept) {
        if (self == nullptr || asked != self->lookUp_)
            return;
        self->kept_ = kept;
        self->keptKnown_ = true;
        // A server that lets this user in without a password, as saved before.
        if (kept.where == Stored::Nothing && !self->noPasswordTouched_ &&
            SharedServer::Load().IsSet()) {
            self->NoPasswordCheck->setChecked(true);
            // setChecked fires toggled, which marks the box as touched; this undoes that, so the
            // automatic tick does not count as the user's choice.
            self->noPasswordTouched_ = false;
        }
        self->ShowPasswordPlace();
    });
}

// The placeholder says where a kept password is, and the label says where a new one will be kept.
void SharedHistoryDialog::ShowPasswordPlace() {
    const QString pgpass = PgPassDisplayPath();
    QString placeholder;
    if (keptKnown_ && kept_.where == Stored::Keyring)
        placeholder = QStringLiteral("(kept in the keyring)");
    else if (keptKnown_ && kept_.where == Stored::PgPass)
        placeholder = QStringLiteral("(kept in %1)").arg(pgpass);
    PasswordEdit->setPlaceholderText(placeholder);

    QString text;
    if (NoPasswordCheck->isChecked())
        text = QStringLiteral("No password is kept: PostgreSQL's client library looks for one in "
                              "%1, or the server lets you in by other means, such as peer "
                              "authentication.")
                   .arg(pgpass);
    else if (!KeyringReachable() || (keptKnown_ && !kept_.keyring))
        text = QStringLiteral("No keyring answers here, so the password is kept in %1, a file "
                              "only you can read, which PostgreSQL's own tools read too.")
                   .arg(pgpass);
    else if (keptKnown_)
        text = QStringLiteral("The password is kept in the desktop's keyring.");
    else
        text = QStringLiteral("The password is kept in the desktop's keyring, or where none "
                              "answers, in %1, a file only you can read, which PostgreSQL's own "
                              "tools read too.")
                   .arg(pgpass);
    // The advice to leave the field empty appears only when a kept password was found.
    if (!placeholder.isEmpty() && !NoPasswordCheck->isChecked())
        text += QStringLiteral(" Leave the field empty to keep that password.");
    PasswordPlaceLabel->setText(text);
    FitTexts();
}

void SharedHistoryDialog::ShowResult(const QString& text) {
    TestResultLabel->setText(text);
    FitTexts();
}

// The result area gets the label's height at the current width, capped at kResultLines lines, and
// 0 when there is no text. With a line spacing of 16 px the cap is 160 px, and a longer answer
// scrolls. The dialog then grows to whatever height the layout needs.
void SharedHistoryDialog::FitTexts() {
    const int scrollBar = resultArea_->verticalScrollBar()->sizeHint().width();
    // At least 1, so the height is asked for a positive width before the area has been laid out.
    const int labelWidth = std::max(1, resultArea_->width() - scrollBar);
    const int lines = fontMetrics().lineSpacing();
    resultArea_->setFixedHeight(
        TestResultLabel->text().isEmpty()
            ? 0
            : std::min(TestResultLabel->heightForWidth(labelWidth), kResultLines * lines));
    const int needed = layout()->totalHeightForWidth(width());
    // Qt's totalHeightForWidth returns -1 when the layout has no height-for-width, and then the
    // size is left as it is.
    if (needed <= 0)
        return;
    setMinimumHeight(needed);
    if (height() < needed)
        resize(width(), needed);
}

void SharedHistoryDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Narrower, the texts take more lines.
    FitTexts();
}

// Raises a dialog that is already open under parent instead of opening a second one; a reused
// dialog keeps the applied it was made with. WA_DeleteOnClose frees it on close, so the next call
// makes a new one, and window modality blocks only the parent window.
SharedHistoryDialog* ShowSharedHistoryDialog(QWidget* parent,
                                             SharedHistoryDialog::Applied applied) {
    SharedHistoryDialog* dialog = nullptr;
    if (parent != nullptr)
        dialog = parent->findChild<SharedHistoryDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (dialog == nullptr) {
        dialog = new SharedHistoryDialog(std::move(applied), parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
    }
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

} // namespace arvo::history
