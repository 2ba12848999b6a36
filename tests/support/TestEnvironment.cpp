#include "TestMain.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

namespace arvo::test {

namespace {

std::unique_ptr<QTemporaryDir>& Root() {
    static std::unique_ptr<QTemporaryDir> root;
    return root;
}

} // namespace

void IsolateEnvironment() {
    auto& root = Root();
    if (root)
        return;
    root = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/arvo-test-XXXXXX"));
    if (!root->isValid())
        qFatal("cannot create the test's own folder");
    const QString base = root->path();
    const auto point = [&base](const char* variable, const QString& name) {
        const QString path = base + QLatin1Char('/') + name;
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(variable, QFile::encodeName(path));
    };
    point("HOME", QStringLiteral("home"));
    point("XDG_CONFIG_HOME", QStringLiteral("config"));
    point("XDG_DATA_HOME", QStringLiteral("data"));
    point("XDG_CACHE_HOME", QStringLiteral("cache"));
    point("XDG_STATE_HOME", QStringLiteral("state"));
    point("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    // A test sees only the serial devices it plugs in itself.
    point("ARVO_SERIAL_BY_ID", QStringLiteral("serial-by-id"));
    // Nothing a test does may reach the real web service.
    qputenv("ARVO_SERVICE_URL", "http://127.0.0.1:9/beta/");
}

QString IsolatedRoot() {
    return Root() ? Root()->path() : QString();
}

void FailOnUnexpectedWarnings() {
    // The offscreen and minimal platforms announce what they cannot do ("This plugin does not
    // support raise()", or that they cannot tell when a notification area comes); that is no
    // fault of the program.
    static const QRegularExpression unexpected(
        QStringLiteral("^(?!This plugin does not support |QObject::connect: No such signal "
                       "QPlatformNativeInterface::systemTrayWindowChanged)"));
    QTest::failOnWarning(unexpected);
}

} // namespace arvo::test
