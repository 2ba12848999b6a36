/*
 * Converts the owner record to and from its packed bytes and chooses which file holds them.
 * EncodeOwnerRecord and DecodeOwnerRecord share only their field order, so both lists must change
 * together. OwnerFilePath picks between the file beside the program and the one in the user's data
 * folder. Reading, writing and LoadOwnerRecord's start-up defaults all go through that choice.
 */
#include "owner/OwnerFile.h"

#include "owner/AnsiText.h"
#include "platform/FileSave.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace arvo::owner {

namespace {

// The largest byte count that a 16-bit count field can hold.
constexpr qsizetype kMaxText = 0xFFFF;
// Seven texts of the longest length and the country: no record is longer.
constexpr qint64 kMaxRecordBytes = 7 * (2 + kMaxText) + 2;

void PutText(QByteArray& out, const QString& text) {
    // The count has 16 bits; a longer text keeps what fits, so the record stays readable.
    const QByteArray bytes = ToAnsi(text).left(kMaxText);
    char count[2];
    // The cast loses no bits, because left(kMaxText) has already capped the size at 65,535.
    qToLittleEndian<quint16>(static_cast<quint16>(bytes.size()), count);
    out.append(count, 2);
    out.append(bytes);
}

void PutNumber(QByteArray& out, qint16 value) {
    char bytes[2];
    // A negative country is written in two's complement and reads back unchanged.
    qToLittleEndian<qint16>(value, bytes);
    out.append(bytes, 2);
}

// Reads the fields in order; once one is not held whole, it and every later one stay unread.
class Reader {
public:
    // bytes_ is a reference, so the array must outlive the Reader; DecodeOwnerRecord keeps both on
    // its stack.
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

    void Text(QString& field) {
        // Once complete_ is false, every later call returns at once and leaves its field
        // untouched.
        if (!complete_ || bytes_.size() - pos_ < 2) {
            complete_ = false;
            return;
        }
        const auto count = qFromLittleEndian<quint16>(bytes_.constData() + pos_);
        // A count larger than the bytes left marks the record incomplete without reading part of a
        // text. For example, a count of 10 with 6 bytes left leaves the field as it was and pos_
        // where it was.
        if (bytes_.size() - pos_ - 2 < count) {
            complete_ = false;
            return;
        }
        field = FromAnsi(bytes_.mid(pos_ + 2, count));
        pos_ += 2 + count;
    }

    void Number(qint16& field) {
        if (!complete_ || bytes_.size() - pos_ < 2) {
            complete_ = false;
            return;
        }
        field = qFromLittleEndian<qint16>(bytes_.constData() + pos_);
        pos_ += 2;
    }

private:
    const QByteArray& bytes_;
    qsizetype pos_ = 0;
    bool complete_ = true;
};

} // namespace

// This order is the file's layout: Country sits between County and PostCode.
QByteArray EncodeOwnerRecord(const OwnerRecordData& record) {
    QByteArray out;
    PutText(out, record.Name);
    PutText(out, record.AddressLine1);
    PutText(out, record.Email);
    PutText(out, record.City);
    PutText(out, record.County);
    PutNumber(out, record.Country);
    PutText(out, record.PostCode);
    PutText(out, record.Phone);
    return out;
}

OwnerRecordData DecodeOwnerRecord(const QByteArray& bytes) {
    // Fields start default-constructed, so the ones Reader leaves unread stay empty, with Country
    // 0.
    OwnerRecordData record;
    Reader reader(bytes);
    reader.Text(record.Name);
    reader.Text(record.AddressLine1);
    reader.Text(record.Email);
    reader.Text(record.City);
    reader.Text(record.County);
    reader.Number(record.Country);
    reader.Text(record.PostCode);
    reader.Text(record.Phone);
    return record;
}

QString ProgramFolderOf(const ProgramState& state) {
    return state.ProgramFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                         : state.ProgramFolder;
}

QString OwnerFileBesideProgram(const ProgramState& state) {
    return QDir(ProgramFolderOf(state)).filePath(kOwnerFileName);
}

static QString UserOwnerFile() {
    return QDir(UserDataFolder()).filePath(kOwnerFileName);
}

QString OwnerFilePath(const ProgramState& state) {
    const QString beside = OwnerFileBesideProgram(state);
    // A writable program folder wins outright, even over an existing file in the user's data
    // folder.
    if (IsUserWritableFolder(ProgramFolderOf(state)))
        return beside;
    const QString own = UserOwnerFile();
    // An existing user file is chosen before the file beside the program is considered at all.
    if (QFileInfo::exists(own))
        return own;
    // An administrator may have left a file every user may write in a folder they may not.
    const QFileInfo besideInfo(beside);
    // The file beside the program must already exist and be writable, and IsSystemSoftwarePath
    // must be false for it.
    if (besideInfo.isFile() && besideInfo.isWritable() && !IsSystemSoftwarePath(beside))
        return beside;
    return own;
}

OwnerRecordData ReadOwnerFile(const ProgramState& state) {
    QString path = OwnerFilePath(state);
    // Until the user's own file exists, the one beside the program holds the owner.
    if (!QFileInfo::exists(path))
        path = OwnerFileBesideProgram(state);
    QFile file(path);
    // A file that will not open gives the default record, just like an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reading at most kMaxRecordBytes bounds the memory a large file can take; any later bytes are
    // ignored.
    return DecodeOwnerRecord(file.read(kMaxRecordBytes));
}

bool WriteOwnerFile(const ProgramState& state, QString* errorText) {
    const QString path = OwnerFilePath(state);
    // Only the user file's folder may not exist yet; mkpath's result is not checked here.
    if (path == UserOwnerFile())
        QDir().mkpath(UserDataFolder());
    return SaveFileWhole(path, EncodeOwnerRecord(state.OwnerRecord), errorText);
}

void LoadOwnerRecord(ProgramState& state) {
    state.OwnerRecord = ReadOwnerFile(state);
    OwnerRecordData& record = state.OwnerRecord;
    // The defaults change only the record in memory; an empty file keeps its empty fields until
    // something writes it.
    if (record.Name.isEmpty())
        record.Name = QStringLiteral("Not Registered");
    if (record.PostCode.isEmpty())
        record.PostCode = QStringLiteral("AA0 0AA");
    if (record.Country == 0)
        record.Country = 1;
}

} // namespace arvo::owner
