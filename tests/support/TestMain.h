#pragma once

// Every test executable starts through one of these mains, so that each runs with settings,
// data, cache and device folders of its own, never the user's, whatever the environment holds.

#include <QtTest>

namespace arvo::test {

// Points the settings store, the data and cache folders, the runtime folder and the serial
// device folder at a fresh temporary folder of this process. Runs before the application
// object exists, since Qt reads these locations once.
void IsolateEnvironment();

// Where IsolateEnvironment put this process's own folders.
QString IsolatedRoot();

// Makes every warning fail the running test, but for the notices that Qt's headless platforms
// print about features they lack. QtTest forgets the rule after each test function, so call
// this from init().
void FailOnUnexpectedWarnings();

} // namespace arvo::test

#define ARVO_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char** argv) {                                                              \
        arvo::test::IsolateEnvironment();                                                          \
        QApplication app(argc, argv);                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestObject tc;                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }

#define ARVO_TEST_GUILESS_MAIN(TestObject)                                                         \
    int main(int argc, char** argv) {                                                              \
        arvo::test::IsolateEnvironment();                                                          \
        QCoreApplication app(argc, argv);                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        TestObject tc;                                                                             \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
