#pragma once

#include "history/SharedServer.h"

#include <QString>

#include <functional>

namespace arvo::history {

// The shared history's password lives in the desktop's keyring (service "Arvo Scanner", the
// key the server's Key()). Where no keyring answers, it goes into the password file that
// PostgreSQL's own client library reads, ~/.pgpass (or $PGPASSFILE), readable only by the user;
// it never goes into the settings file.
//
// Every call answers through done on the calling thread's event loop, later, never from
// within the call: the keyring may take a while (it may ask the user to unlock it).

enum class Stored {
    Keyring,
    PgPass,
    // The password was empty: the keyring's entry, if any, is removed. The password file is the
    // user's own and left as it is, since an empty password means "let the client library find
    // one there".
    Nothing,
};

// Keeps password for server. On failure error says why, and where is Nothing.
void StorePassword(const SharedServer& server, const QString& password,
                   std::function<void(Stored where, QString error)> done);

// The keyring's password for server; empty where it holds none or no keyring answers, and the
// client library then looks in the password file itself.
void ReadPassword(const SharedServer& server, std::function<void(QString password)> done);

struct KeptPassword {
    // Where a password for server is kept: the keyring first, as ReadPassword looks, then the
    // password file; Nothing when neither holds one.
    Stored where = Stored::Nothing;
    // The keyring's password; empty for one in the password file, which the client library
    // reads itself.
    QString password;
    // Whether a keyring answered, so a new password would go there.
    bool keyring = false;
};

// Where server's password is kept, for the dialog that shows it.
void FindPassword(const SharedServer& server, std::function<void(const KeptPassword&)> done);

// Whether a keyring can be asked at all: without a session bus it cannot, and asking would
// only fail (or, with some keyrings, start a bus of its own).
bool KeyringReachable();

// The password file as the user knows it: "~/.pgpass", or the path $PGPASSFILE names.
QString PgPassDisplayPath();

namespace detail {

// The password file the client library reads: $PGPASSFILE, else ~/.pgpass.
QString PgPassPath();

// The line of the password file for server, with ':' and '\' escaped as the client library
// expects.
QByteArray PgPassLine(const SharedServer& server, const QString& password);

// Puts password into the password file at path: replaces the line for exactly server's host,
// port, database and user, or else adds one where the client library finds it first (before
// any line with '*' that would match too). Every other line stays as it was; the file is
// written whole and is readable only by the user from the start. Empty when done, else why
// not.
QString WritePgPass(const QString& path, const SharedServer& server, const QString& password);

// Whether the password file at path has a line the client library would use for server.
bool PgPassHas(const QString& path, const SharedServer& server);

} // namespace detail

} // namespace arvo::history
