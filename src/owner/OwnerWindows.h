#pragma once

#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "state/ProgramState.h"

#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace arvo::owner {

// What the owner windows need from the program.
struct OwnerContext {
    ProgramState& state;
    Dialogs& dialogs;
    HttpClient& http;
    // The text the system gives as the locale's telephone country code; the program passes
    // arvo::LocaleTelephoneCode.
    std::function<QString()> localeTelephoneCode;
    // Ends the program at once, after the update's installer has started.
    std::function<void()> endProgram;
};

// Help → About: the about box, modal over parent; returns when it has closed. When the user
// chose "Change Registration", the registration window follows, modal too.
void ShowAboutBox(OwnerContext& context, QWidget* parent);

// The registration window on its own, modal over parent.
void ShowRegistration(OwnerContext& context, QWidget* parent);

// Help → Check For Updates: the update window, modal over parent. When an update was
// downloaded and started, it has called endProgram before it returns.
void ShowUpdateWindow(OwnerContext& context, QWidget* parent);

// Help → User Guide: opens "UserGuide.pdf" in the program's folder with the desktop's viewer.
// When the document is missing or no viewer takes it, the user is told where the guide is;
// that message comes once the desktop has answered, unless context has gone by then.
void OpenUserGuide(const ProgramState& state, Dialogs& dialogs, QObject* context);

} // namespace arvo::owner
