#pragma once

// For tests built with ARVO_PROGRAM_PATH: the program's own executable.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace arvo::test {

// Starts the real program as a child, as a user starts it, looking for serial devices in
// serialFolder; it inherits the test's own settings and data folders. It shows its windows on
// the X server display (":N"), or nowhere.
inline void StartProgram(QProcess& program, const QString& serialFolder,
                         const QStringList& arguments = {}, const QString& display = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARVO_SERIAL_BY_ID"), serialFolder);
    if (display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ARVO_PROGRAM_PATH), arguments);
}

} // namespace arvo::test
