#include "platform/Settings.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace arvo {

namespace {

QString Key(const QString& key) {
    return QStringLiteral("Settings/") + key;
}

} // namespace

QString GetSetting(const QString& key, const QString& fallback) {
    QSettings settings(kProgramTitle, kProgramTitle);
    const QVariant value = settings.value(Key(key));
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void SaveSetting(const QString& key, const QString& value) {
    QSettings settings(kProgramTitle, kProgramTitle);
    settings.setValue(Key(key), value);
    settings.sync();
}

} // namespace arvo
