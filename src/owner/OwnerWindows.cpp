#include "owner/OwnerWindows.h"

#include "owner/FrmAbout.h"
#include "owner/FrmStartupB.h"
#include "owner/FrmUpdate.h"
#include "owner/OwnerFile.h"
#include "platform/Launcher.h"
#include "state/DataFiles.h"

#include <QCoreApplication>

namespace arvo::owner {

void ShowAboutBox(OwnerContext& context, QWidget* parent) {
    bool registration = false;
    {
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
    const QString code = context.localeTelephoneCode ? context.localeTelephoneCode() : QString();
    FrmStartupB registration(context.state, context.dialogs, code, parent);
    registration.exec();
}

void ShowUpdateWindow(OwnerContext& context, QWidget* parent) {
    FrmUpdate update(context.state, context.dialogs, context.http, context.endProgram, parent);
    update.exec();
}

void OpenUserGuide(const ProgramState& state) {
    OpenDocument(DataFilePath(ProgramFolderOf(state), QStringLiteral("UserGuide.pdf")));
}

} // namespace arvo::owner
