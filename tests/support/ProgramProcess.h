#pragma once

// For tests built with ARVO_PROGRAM_PATH: the program's own executable.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace arvo::test {

// Starts the real program as a child, as a user starts it, looking for serial devices in
// serialFolder; it inherits the test's own settings and data folders.
inline void StartProgram(QProcess& program, const QString& serialFolder,
                         const QStringList& arguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARVO_SERIAL_BY_ID"), serialFolder);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(ARVO_PROGRAM_PATH), arguments);
}

} // namespace arvo::test
