#pragma once

#include <QString>
#include <sys/types.h>

namespace arvo::test {

// A Wayland desktop for tests: the sway compositor on its headless backend, with XWayland for
// the X11 programs. sway refuses to run as root, so under root it runs as the user "nobody",
// and root is let into its X server. The compositor picks free display names, so tests may run
// side by side.
class SwayServer {
public:
    SwayServer();
    ~SwayServer();
    SwayServer(const SwayServer&) = delete;
    SwayServer& operator=(const SwayServer&) = delete;

    // Whether sway, XWayland and the foot terminal (a native Wayland program) are installed.
    bool Installed() const { return installed_; }
    bool Running() const { return pid_ > 0 && error_.isEmpty(); }
    QString Error() const { return error_; }
    QString XDisplay() const { return xDisplay_; }             // ":N"
    QString WaylandDisplay() const { return waylandDisplay_; } // "wayland-N"

    // The end of what sway and the programs it started have written, for failure messages.
    QString Log() const;

    // Runs one sway command ("exec foot", "[app_id=foot] focus"); true when sway carried it out.
    bool Command(const QString& command) const;

    // The desktop of this test process, started on first use. Call it before the application
    // object exists (from a static initialiser): it points DISPLAY at XWayland, WAYLAND_DISPLAY
    // at the compositor and Qt at the xcb platform, so the test's windows are X11 programs on
    // a Wayland desktop. It stops after main() has returned.
    static SwayServer& ForProcess();

private:
    bool Start();

    bool installed_ = false;
    pid_t pid_ = -1;
    QString folder_; // the compositor's runtime folder
    QString xDisplay_;
    QString waylandDisplay_;
    QString error_;
};

} // namespace arvo::test
