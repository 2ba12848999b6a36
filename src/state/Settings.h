#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace arvo {

inline const QString kProgramTitle = QStringLiteral("Arvo Scanner");

// The per-user settings store, section "Settings". On Linux this is
// $XDG_CONFIG_HOME/Arvo Scanner/Arvo Scanner.conf (~/.config when XDG_CONFIG_HOME is unset).
// Opened afresh for each access so that a change by a second instance is seen at once.
inline QString GetSetting(const QString& key, const QString& fallback = {}) {
    QSettings settings(kProgramTitle, kProgramTitle);
    return settings.value(QStringLiteral("Settings/") + key, fallback).toString();
}

inline void SaveSetting(const QString& key, const QString& value) {
    QSettings settings(kProgramTitle, kProgramTitle);
    settings.setValue(QStringLiteral("Settings/") + key, value);
    settings.sync();
}

} // namespace arvo
