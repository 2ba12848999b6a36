#pragma once

#include <QString>

namespace arvo {

// The program's title: message boxes, the about box and the settings store carry it.
inline const QString kProgramTitle = QStringLiteral("Arvo Scanner");

// The per-user settings store, section "Settings"; every value is text. On Linux this is
// $XDG_CONFIG_HOME/Arvo Scanner/Arvo Scanner.conf (~/.config when XDG_CONFIG_HOME is unset).
// The store is opened afresh for each access, so a change by a second instance is seen at once.
//
// A value is returned as the text written in the file: the store would read "7,8" as a list of
// two texts, which is joined back here so that no value is lost.
QString GetSetting(const QString& key, const QString& fallback = {});
void SaveSetting(const QString& key, const QString& value);

} // namespace arvo
