#pragma once

#include <QString>
#include <sys/types.h>

namespace arvo::test {

// A private X server (Xvfb) for tests that need real X11: windows, focus and XTEST key events.
// It picks a free display number itself (-displayfd), so tests may run side by side.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool Installed() const { return installed_; }
    bool Running() const { return pid_ > 0 && !display_.isEmpty(); }
    QString Display() const { return display_; } // ":N"
    QString Error() const { return error_; }

    // The server of this test process, started on first use. Call it before the application
    // object exists (from a static initialiser): it points DISPLAY at the server and Qt at the
    // xcb platform, or leaves Qt on the offscreen platform when no server runs. It stops after
    // main() has returned, when the application object is gone.
    static XvfbServer& ForProcess();

private:
    bool installed_ = false;
    pid_t pid_ = -1;
    QString display_;
    QString error_;
};

} // namespace arvo::test
