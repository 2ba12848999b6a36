/*
 * Opens the owner windows modally from an OwnerContext, and opens the user guide. Each window
 * lives on the stack only for its exec call, so it is destroyed before its function returns.
 */
#include "owner/OwnerWindows.h"

#include "owner/FrmAbout.h"
#include "owner/FrmStartupB.h"
#include "owner/FrmUpdate.h"
#include "owner/OwnerFile.h"
#include "platform/Launcher.h"
#include "state/DataFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace arvo::owner {

void ShowAboutBox(OwnerContext& context, QWidget* parent) {
    bool registration = false;
    {
        // The braces destroy the about box before the registration window opens;
        // RegistrationChosen is read while it still exists.
        frmAbout about(context.state, context.dialogs, context.http, parent);
        about.exec();
        registration = about.RegistrationChosen();
    }
    if (!registration)
        return;
    // The about box is gone before the registration window opens, and does not come back.
    QCoreApplication::processEvents();
    ShowRegistration(context, parent);
}

void ShowRegistration(OwnerContext& context, QWidget* parent) {
    // An unset localeTelephoneCode gives an empty code rather than a call to an empty function.
    const QString code = context.localeTelephoneCode ? context.localeTelephoneCode() : QString();
    FrmStartupB registration(context.state, context.dialogs, code, parent);
    registration.exec();
}

void ShowUpdateWindow(OwnerContext& context, QWidget* parent) {
    FrmUpdate update(context.state, context.dialogs, context.http, context.endProgram, parent);
    update.exec();
}

void OpenUserGuide(const ProgramState& state, Dialogs& dialogs, QObject* context) {
    // Native separators make the path shown in both messages look the way the system writes it.
    const QString path = QDir::toNativeSeparators(
        DataFilePath(ProgramFolderOf(state), QStringLiteral("UserGuide.pdf")));
    if (!QFileInfo::exists(path)) {
        dialogs.MessageBox(
            QStringLiteral("The user guide is missing: there is no file %1.").arg(path), QString(),
            Dialogs::Buttons::Ok, Dialogs::Icon::Warning);
        return;
    }
    // dialogs is captured by reference, so it must still exist when the desktop answers; path is
    // copied into the callback.
    OpenDocument(path, context, [&dialogs, path](bool opened) {
        if (opened)
            return;
        dialogs.MessageBox(QStringLiteral("No program to show PDF documents was found on this "
                                          "computer.\n\nThe user guide is the file %1: install "
                                          "a PDF viewer, or open the file with a program of your "
                                          "choice.")
                               .arg(path),
                           QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Information);
    });
}

} // namespace arvo::owner
