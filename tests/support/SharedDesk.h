#pragma once

// A desk of a practice that shares its chip history on the tests' own PostgreSQL server: the
// server as a desk sees it, and a desk of its own folder, history and sending.

#include "PgServer.h"
#include "history/ChipHistory.h"
#include "history/HistoryReader.h"
#include "history/SharedHistory.h"

#include <QTemporaryDir>
#include <vector>

namespace arvo::test {

inline const QString kDeskUser = QStringLiteral("desk");
inline const QString kDeskPassword = QStringLiteral("desk password");

// Starts pg and makes the desks' user, and database (owned by that user, who may then make the
// shared table) when one is named; empty when all went well, else why not.
inline QString StartDeskServer(PgServer& pg, const QString& database = {}) {
    if (!pg.Start() || !pg.CreateRole(kDeskUser, kDeskPassword) ||
        (!database.isEmpty() && !pg.CreateDatabase(database, kDeskUser)))
        return pg.Error();
    return {};
}

// The server as the desk named desk sees it, in database.
inline history::SharedServer DeskServer(const PgServer& pg, const QString& database,
                                        const QString& desk) {
    history::SharedServer server;
    server.host = pg.Host();
    server.port = pg.Port();
    server.database = database;
    server.user = kDeskUser;
    server.password = kDeskPassword;
    server.desk = desk;
    return server;
}

// One desk: its own folder and local history, sending to the server.
struct SharedDesk {
    explicit SharedDesk(const history::SharedServer& server)
        : history(countries, folder.path()), shared(history) {
        // Tests do not wait a minute for a server to come back.
        shared.SetPauses(50, 400);
        shared.Configure(server);
    }
    history::KeepOutcome Keep(const std::vector<QString>& chips, const QDateTime& at) {
        return history.Keep({at, QStringLiteral("64999"), QStringLiteral("H1"), chips});
    }
    qint64 LocalRows() {
        history::HistoryReader reader(history.Path());
        reader.Open();
        return reader.CountRows();
    }
    QTemporaryDir folder;
    history::ChipCountries countries;
    history::ChipHistory history;
    history::SharedHistory shared;
};

} // namespace arvo::test
