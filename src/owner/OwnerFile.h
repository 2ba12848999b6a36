#pragma once

#include "state/ProgramState.h"

#include <QByteArray>
#include <QString>

namespace arvo::owner {

// The owner file "TKLREG.tkf" holds OwnerRecord: its eight fields in
// order (Name, AddressLine1, Email, City, County, Country, PostCode, Phone), packed. A text is
// a 16-bit little-endian byte count followed by that many bytes (Windows-1252), with no
// terminator; Country is a signed 16-bit little-endian number.
inline const QString kOwnerFileName = QStringLiteral("TKLREG.tkf");

QByteArray EncodeOwnerRecord(const OwnerRecordData& record);

// Reads the record from the start of bytes and ignores anything after it. Fields that the
// bytes do not hold whole are left empty (Country 0), as are all the fields after them.
OwnerRecordData DecodeOwnerRecord(const QByteArray& bytes);

// The program's folder: ProgramFolder, or the executable's folder when that is not set.
QString ProgramFolderOf(const ProgramState& state);

// The owner file the program writes: beside the program while the user may write to its folder
// (a build tree). Otherwise the one in the user's data folder, unless that does not exist yet
// and the file beside the program is one the user may write (an administrator's setup).
QString OwnerFilePath(const ProgramState& state);
// "TKLREG.tkf" in the program's folder, whether or not the program writes it.
QString OwnerFileBesideProgram(const ProgramState& state);

// The record in the owner file; until the file the program writes exists, the one beside the
// program, so that an existing setup keeps its owner. An empty record (Country 0) when there is
// no file or it cannot be read.
OwnerRecordData ReadOwnerFile(const ProgramState& state);

// Writes OwnerRecord to the owner file, creating the user's data folder when the file goes
// there. The file is replaced whole; where its folder may not be written but the file may, it
// is written over in place. On failure returns false and puts the reason into errorText.
bool WriteOwnerFile(const ProgramState& state, QString* errorText = nullptr);

// Start-up: OwnerRecord from the owner file, with "Not Registered" for an empty name,
// "AA0 0AA" for an empty post code and the United Kingdom for no country. Never fails and
// never writes the file.
void LoadOwnerRecord(ProgramState& state);

} // namespace arvo::owner
