#pragma once

#include <QString>
#include <memory>

class QLockFile;

namespace arvo {

// Tells whether another instance of the program already runs for this user on this machine.
// The first instance holds a lock file in the user's runtime folder for as long as it runs; a
// lock left behind by an instance that crashed names a process that is gone and is taken over.
class InstanceLock {
public:
    // name: the lock file's name, the same for every instance of the program.
    explicit InstanceLock(QString name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this instance now holds the lock (or held it already); false when another
    // running instance holds it. A folder where no lock can be made counts as no other
    // instance: the program would rather run twice than not at all.
    bool TryLock();
    void Unlock();
    bool IsLocked() const;

    QString FilePath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

} // namespace arvo
