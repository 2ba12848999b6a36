#pragma once

// Another application's text field, as the keyboard wedge sees it: the typing target program (a
// window of its own with a focused line edit) in a process of its own, under the test's X
// server. Its windows are not the program's, so typed numbers may go there; every key event
// that reaches it is recorded here. Built with ARVO_TYPING_TARGET_PATH.

#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <chrono>

namespace arvo::test {

class ForeignForm {
public:
    struct Key {
        bool press;
        int key;
        QString text;
        Qt::KeyboardModifiers modifiers;
        qint64 steadyNs; // std::chrono::steady_clock at the event, in the other process
    };

    ForeignForm() {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_,
                         [this] { Read(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~ForeignForm() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    ForeignForm(const ForeignForm&) = delete;
    ForeignForm& operator=(const ForeignForm&) = delete;

    // The keys a chip number or a three-group code arrives as, each character the key of that
    // character, then the end key.
    static QList<int> KeysOf(const QByteArray& text, int endKey) {
        QList<int> keys;
        for (char c : text)
            keys << (c == '*' ? int(Qt::Key_Asterisk) : Qt::Key_0 + (c - '0'));
        keys << endKey;
        return keys;
    }

    // Starts the program and waits for its window; false when it does not come.
    bool Start() {
        process_.start(QStringLiteral(ARVO_TYPING_TARGET_PATH), QStringList{});
        return Await("ready");
    }

    // Gives the form the keyboard focus, as a click into it would; false when the X server
    // would not.
    bool Activate() { return Ask("activate", "active"); }
    bool Clear() {
        keys.clear();
        text_.clear();
        return Ask("clear", "cleared");
    }

    // The field's text, as of the last key released in it.
    QString Text() const { return text_; }

    QList<Key> Presses() const {
        QList<Key> presses;
        for (const Key& k : keys)
            if (k.press)
                presses << k;
        return presses;
    }
    int Releases() const { return int(keys.size() - Presses().size()); }
    // Qt key codes of the presses, in order.
    QList<int> PressedKeys() const {
        QList<int> codes;
        for (const Key& k : Presses())
            codes << k.key;
        return codes;
    }

    static qint64 SteadyNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    QList<Key> keys;

private:
    bool Ask(const QByteArray& command, const QByteArray& answer) {
        process_.write(command + '\n');
        return Await(answer);
    }

    bool Await(const QByteArray& line) {
        const qsizetype from = lines_.size();
        return QTest::qWaitFor(
                   [&] {
                       for (qsizetype i = from; i < lines_.size(); ++i)
                           if (lines_[i] == line)
                               return true;
                       return process_.state() == QProcess::NotRunning;
                   },
                   10000) &&
               lines_.indexOf(line, from) >= 0;
    }

    void Read() {
        partial_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = partial_.indexOf('\n')) >= 0) {
            const QByteArray line = partial_.left(end);
            partial_.remove(0, end + 1);
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 7 && f[0] == "key") {
                keys << Key{f[1] == "P", f[2].toInt(), QString::fromUtf8(QByteArray::fromHex(f[5])),
                            Qt::KeyboardModifiers(f[3].toInt()), f[4].toLongLong()};
                if (f[1] == "R")
                    text_ = QString::fromUtf8(QByteArray::fromHex(f[6].mid(1)));
            } else {
                lines_ << line;
            }
        }
    }

    QProcess process_;
    QByteArray partial_;
    QList<QByteArray> lines_;
    QString text_;
};

} // namespace arvo::test
