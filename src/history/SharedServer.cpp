// Stand-in until the real one lands: enough for the dialog to be built and tried.
#include "history/SharedServer.h"

#include "platform/Settings.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSysInfo>
#include <QUuid>

namespace arvo::history {

namespace {
const QString kGroup = QStringLiteral("SharedHistory");
}

QString SharedServer::DeskName() const {
    return desk.isEmpty() ? QSysInfo::machineHostName() : desk;
}

QString SharedServer::Key() const {
    return QStringLiteral("%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

bool SharedServer::SameServer(const SharedServer& other) const {
    return Key() == other.Key();
}

SharedServer SharedServer::Load() {
    QSettings settings(kProgramTitle, kProgramTitle);
    settings.beginGroup(kGroup);
    SharedServer server;
    server.host = settings.value(QStringLiteral("Host")).toString();
    server.port = settings.value(QStringLiteral("Port"), kDefaultPort).toInt();
    server.database = settings.value(QStringLiteral("Database")).toString();
    server.user = settings.value(QStringLiteral("User")).toString();
    server.sslMode = settings.value(QStringLiteral("SslMode"), kDefaultSslMode).toString();
    server.desk = settings.value(QStringLiteral("Desk")).toString();
    return server;
}

void SharedServer::Save() const {
    QSettings settings(kProgramTitle, kProgramTitle);
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("Host"), host);
    settings.setValue(QStringLiteral("Port"), port);
    settings.setValue(QStringLiteral("Database"), database);
    settings.setValue(QStringLiteral("User"), user);
    settings.setValue(QStringLiteral("SslMode"), sslMode);
    settings.setValue(QStringLiteral("Desk"), desk);
    settings.sync();
}

QString TestSharedServer(const SharedServer& server) {
    const QString name = QUuid::createUuid().toString();
    QString problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(server.host);
        db.setPort(server.port);
        db.setDatabaseName(server.database);
        db.setUserName(server.user);
        db.setPassword(server.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=5;sslmode=%1").arg(server.sslMode));
        if (!db.open())
            problem = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return problem;
}

} // namespace arvo::history
