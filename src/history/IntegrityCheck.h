#pragma once

#include "platform/FileIdentity.h"

#include <QObject>
#include <QString>
#include <memory>

class QThread;

namespace arvo::history {

// SQLite's quick check of a history file, which reads the whole file, run on a thread of its
// own with a connection of its own, so that a large history costs the window nothing.
class IntegrityCheck : public QObject {
    Q_OBJECT
public:
    explicit IntegrityCheck(QObject* parent = nullptr);
    // Waits for a check that still runs.
    ~IntegrityCheck() override;

    // Starts checking the file at path, which has the given identity. False when a check
    // runs already.
    bool Start(const QString& path, FileIdentity identity);
    bool Running() const;
    // Blocks until a running check has told its verdict (for tests and benchmarks).
    void Wait();

signals:
    // The verdict on the file of that identity: damaged, or found sound. A check that could
    // not be made (the file gone or replaced meanwhile, locked) tells nothing.
    void checked(arvo::FileIdentity identity, bool damaged);

private:
    std::unique_ptr<QThread> thread_;
};

} // namespace arvo::history
