#pragma once

// Permissions bind every user but the superuser, and CI runs as root. A test that needs them to
// bind starts with ARVO_RUN_UNPRIVILEGED(): run by another user it goes on as it is; run by root
// it is run again, this test function and data row only, by a child process of the same test
// program as the user nobody, whose outcome becomes the test's own.

namespace arvo::test {

// True when the caller is to go on. False when the test has been run as another user (and
// failed or passed with it) or skipped because no such run is possible here: the caller returns.
bool RunUnprivileged(const char* file, int line);

} // namespace arvo::test

#define ARVO_RUN_UNPRIVILEGED()                                                                    \
    do {                                                                                           \
        if (!::arvo::test::RunUnprivileged(__FILE__, __LINE__))                                    \
            return;                                                                                \
    } while (false)
