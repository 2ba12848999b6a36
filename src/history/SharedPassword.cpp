/*
 * Keeps the shared history's password in the desktop keyring through QtKeychain jobs, or in the
 * client library's password file where no keyring is reachable or where the keyring fails for a
 * reason other than refusing. StorePassword, FindPassword and ReadPassword all answer through
 * done: the keyring paths when the job signals finished, the keyring-less paths through Later. The
 * detail functions read and rewrite the password file by parsing each line into four matchable
 * fields plus a password, and write the whole file at once through QSaveFile. ReadPassword is
 * FindPassword reduced to the keyring's password.
 */
#include "history/SharedPassword.h"

#include "platform/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <optional>
#include <vector>

namespace arvo::history {

namespace {

// Answers later, from the event loop, as the keyring does.
void Later(std::function<void()> call) {
    // A zero-timeout single shot runs call on a later pass of this thread's event loop, so the
    // keyring-less paths also answer only after the call has returned, as the keychain jobs do.
    QTimer::singleShot(0, [call = std::move(call)] { call(); });
}

// Puts a backslash before each ':' and '\' of the UTF-8 bytes, so a:b becomes a\:b. Working byte
// by byte is sound because neither byte can occur inside a multi-byte UTF-8 sequence.
QByteArray Escaped(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == ':' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// One line of the password file, as the client library reads it.
struct PgPassEntry {
    struct Field {
        QByteArray text;
        bool any = false; // "*"
    };
    Field fields[4]; // host, port, database, user
    QByteArray password;

    // Whether the client library would use this line for values: each field must be '*' or equal
    // to the value byte for byte.
    bool Matches(const QByteArray (&values)[4]) const {
        for (int i = 0; i < 4; ++i)
            if (!fields[i].any && fields[i].text != values[i])
                return false;
        return true;
    }
    // Whether the line names exactly these values with no '*' field; such a line is the one
    // WritePgPass replaces.
    bool Exactly(const QByteArray (&values)[4]) const {
        for (int i = 0; i < 4; ++i)
            if (fields[i].any || fields[i].text != values[i])
                return false;
        return true;
    }
};

// Gives nothing for blank lines, '#' comments and lines with fewer than four ':' separators. Each
// field keeps its unescaped text, and a field counts as '*' only when it was a bare star, so \*
// stays a literal star.
std::optional<PgPassEntry> ParsePgPassLine(QByteArray line) {
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty() || line.startsWith('#'))
        return std::nullopt;
    PgPassEntry entry;
    qsizetype at = 0;
    for (auto& field : entry.fields) {
        QByteArray raw;
        bool escaped = false;
        for (; at < line.size() && line[at] != ':'; ++at) {
            // A backslash takes the next byte literally, ':' included; a backslash at the very end
            // has nothing after it and is kept as a plain byte.
            if (line[at] == '\\' && at + 1 < line.size()) {
                ++at;
                escaped = true;
            }
            field.text += line[at];
        }
        if (at >= line.size())
            return std::nullopt; // fewer than five fields: the client library skips it
        ++at;
        field.any = !escaped && field.text == "*";
    }
    // The password is the rest of the line. Because no field follows, an unescaped ':' here is
    // kept as part of the password.
    for (; at < line.size(); ++at) {
        if (line[at] == '\\' && at + 1 < line.size())
            ++at;
        entry.password += line[at];
    }
    return entry;
}

// Fills values in PgPassEntry's field order, with the port as decimal text so that it compares
// with the file's text.
void Values(const SharedServer& server, QByteArray (&values)[4]) {
    values[0] = server.host.toUtf8();
    values[1] = QByteArray::number(server.port);
    values[2] = server.database.toUtf8();
    values[3] = server.user.toUtf8();
}

// Every job names its entry by the server's Key() and deletes itself once it has finished.
QKeychain::Job* Prepare(QKeychain::Job* job, const SharedServer& server) {
    job->setKey(server.Key());
    job->setAutoDelete(true);
    return job;
}

// The keyring declined, as against there being none to ask.
bool Refused(QKeychain::Error error) {
    return error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser;
}

// Writes to the password file immediately and reports PgPass, or Nothing together with the reason.
void StoreInPgPass(const SharedServer& server, const QString& password,
                   const std::function<void(Stored, QString)>& done) {
    const QString error = detail::WritePgPass(detail::PgPassPath(), server, password);
    if (error.isEmpty())
        done(Stored::PgPass, QString());
    else
        done(Stored::Nothing, error);
}

} // namespace

bool KeyringReachable() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The keyrings here are reached over the session bus. Without one, some of them try to
    // start a bus of their own, which can wait on a display that is not there.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // Without the address variable, a bus socket named "bus" in the runtime directory also counts
    // as a session bus.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
#else
    // On other platforms the keychain does not go through a session bus.
    return true;
#endif
}

// Replaces the home directory with '~' when the path lies inside it, so /home/u/.pgpass shows as
// ~/.pgpass. A $PGPASSFILE outside home is shown with native separators.
QString PgPassDisplayPath() {
    const QString path = detail::PgPassPath();
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return QDir::toNativeSeparators(path);
}

void StorePassword(const SharedServer& server, const QString& password,
                   std::function<void(Stored where, QString error)> done) {
    // An empty password only removes the keyring's entry; the password file is left alone.
    if (password.isEmpty()) {
        // With no keyring to ask there is nothing to remove, so the answer is Nothing with no
        // error.
        if (!KeyringReachable()) {
            Later([done] { done(Stored::Nothing, QString()); });
            return;
        }
        auto* job = new QKeychain::DeletePasswordJob(kProgramTitle);
        Prepare(job, server);
        QObject::connect(job, &QKeychain::Job::finished, [done](QKeychain::Job* job) {
            // A refusal or a failed delete is reported as an error. Any other outcome, such as
            // there being no entry to delete, counts as done.
            if (Refused(job->error()) || job->error() == QKeychain::CouldNotDeleteEntry)
                done(Stored::Nothing,
                     QStringLiteral("The password kept in the keyring could not be removed: %1")
                         .arg(job->errorString()));
            else
                done(Stored::Nothing, QString());
        });
        job->start();
        return;
    }
    // A non-empty password goes straight to the password file when no keyring can be asked.
    if (!KeyringReachable()) {
        Later([server, password, done] { StoreInPgPass(server, password, done); });
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(kProgramTitle);
    Prepare(job, server);
    job->setTextData(password);
    // server and password are captured by value because the job finishes after this call has
    // returned, and the fallback still needs them.
    QObject::connect(job, &QKeychain::Job::finished, [server, password, done](QKeychain::Job* job) {
        // Only a refusal stops here. Any other keyring failure falls back to the password file.
        if (job->error() == QKeychain::NoError)
            done(Stored::Keyring, QString());
        else if (Refused(job->error()))
            done(Stored::Nothing, QStringLiteral("The keyring did not take the password: %1")
                                      .arg(job->errorString()));
        else
            StoreInPgPass(server, password, done);
    });
    job->start();
}

// inPgPass answers for the password-file case: keyring says whether a new password would go to a
// keyring, and where is set to PgPass only when a line of the file would be used for server.
void FindPassword(const SharedServer& server, std::function<void(const KeptPassword&)> done) {
    const auto inPgPass = [server, done](bool keyring) {
        KeptPassword kept;
        kept.keyring = keyring;
        if (detail::PgPassHas(detail::PgPassPath(), server))
            kept.where = Stored::PgPass;
        done(kept);
    };
    if (!KeyringReachable()) {
        Later([inPgPass] { inPgPass(false); });
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(kProgramTitle);
    Prepare(job, server);
    QObject::connect(job, &QKeychain::Job::finished, [done, inPgPass](QKeychain::Job* job) {
        const auto error = job->error();
        // When the keyring holds an entry, its password wins over any password-file line, in the
        // same order that ReadPassword relies on.
        if (error == QKeychain::NoError) {
            KeptPassword kept;
            kept.keyring = true;
            kept.where = Stored::Keyring;
            kept.password = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
            done(kept);
            return;
        }
        // A keyring that declined to open still answers: a new password would go there.
        inPgPass(error == QKeychain::EntryNotFound || Refused(error));
    });
    job->start();
}

// The answer is empty when the password is kept only in the password file, or nowhere.
void ReadPassword(const SharedServer& server, std::function<void(QString password)> done) {
    FindPassword(server, [done](const KeptPassword& kept) { done(kept.password); });
}

namespace detail {

// An empty $PGPASSFILE counts as unset.
QString PgPassPath() {
    const QString set = qEnvironmentVariable("PGPASSFILE");
    if (!set.isEmpty())
        return set;
    return QDir::homePath() + QStringLiteral("/.pgpass");
}

// The port is digits only and needs no escaping. For example, host db, port 5432, database h, user
// u and password p:w give db:5432:h:u:p\:w.
QByteArray PgPassLine(const SharedServer& server, const QString& password) {
    return Escaped(server.host) + ':' + QByteArray::number(server.port) + ':' +
           Escaped(server.database) + ':' + Escaped(server.user) + ':' + Escaped(password);
}

// Reads the file, rebuilds it in memory, then writes it whole through QSaveFile, so any failure
// leaves the old file as it was.
QString WritePgPass(const QString& path, const SharedServer& server, const QString& password) {
    const auto failed = [&path](const QString& why) {
        return QStringLiteral("The password could not be kept in %1: %2.")
            .arg(QDir::toNativeSeparators(path), why);
    };
    // A newline would split the entry into two lines, which the client library would read
    // separately.
    if (password.contains(QLatin1Char('\n')) || password.contains(QLatin1Char('\r')))
        return failed(QStringLiteral("a password that spans lines cannot be kept there"));
    QByteArray old;
    QFile existing(path);
    // A missing file starts out empty; an existing one that cannot be read stops here, before
    // anything is written.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return failed(existing.errorString());
        old = existing.readAll();
        existing.close();
    }

    QByteArray values[4];
    Values(server, values);
    const QByteArray line = PgPassLine(server, password);
    QList<QByteArray> lines = old.split('\n');
    // split() leaves an empty last piece for the final newline; it comes back on joining.
    const bool endedWithNewline = old.isEmpty() || old.endsWith('\n');
    if (endedWithNewline)
        lines.removeLast();
    QList<QByteArray> written;
    bool placed = false;
    // Lines that do not parse, such as comments and blank lines, are copied through unchanged.
    for (const QByteArray& current : lines) {
        const auto entry = ParsePgPassLine(current);
        if (entry && entry->Matches(values) && !placed) {
            // The client library takes the first line that fits, so the new one goes here.
            written << line;
            placed = true;
        }
        if (entry && entry->Exactly(values))
            continue; // the old password for the same database and user
        written << current;
    }
    // No existing line matched, so the new line goes at the end.
    if (!placed)
        written << line;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    // Before a byte is written: the client library ignores a password file that others may read.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failed(QStringLiteral("its permissions could not be set"));
    QByteArray contents = written.join('\n');
    // A file that ended without a newline keeps that ending, unless the new line was appended at
    // the end, in which case it ends with a newline.
    if (endedWithNewline || !placed)
        contents += '\n';
    // A short write returns before commit, and a failed commit discards the temporary file; in
    // both cases the old file stays as it was.
    if (file.write(contents) != contents.size() || !file.commit())
        return failed(file.errorString());
    return QString();
}

// A file that is missing or cannot be read counts as holding no line. The search stops at the
// first matching line, '*' lines included, because that is the line the client library would use.
bool PgPassHas(const QString& path, const SharedServer& server) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray values[4];
    Values(server, values);
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        const auto entry = ParsePgPassLine(line);
        if (entry && entry->Matches(values))
            return true;
    }
    return false;
}

} // namespace detail

} // namespace arvo::history
