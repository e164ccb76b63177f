// The one main of every test that holds browser panes: the engine is set up exactly as the
// application sets it up, so the tests run the configuration users get.
#pragma once

#include "common/languages.h"
#include "common/log.h"
#include "browser/engine/engine.h"

#include <QApplication>
#include <QTest>

namespace testsupport {

// Once the application object exists, as the app does: false (and why, logged) if the engine
// cannot run here.
inline bool startEngine()
{
    const QString refusal = browser::engine::start();
    if (!refusal.isEmpty())
        common::logLine(refusal);
    return refusal.isEmpty();
}

template <typename Test>
int runBrowserTest(int argc, char *argv[])
{
    common::preferUtf8Characters();
    browser::engine::prepare();
    QApplication application(argc, argv);
    if (!startEngine())
        return 1;
    Test test;
    return QTest::qExec(&test, argc, argv);
}

} // namespace testsupport

#define TORVELLE_BROWSER_TEST_MAIN(TestClass)                                                      \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        return testsupport::runBrowserTest<TestClass>(argc, argv);                                 \
    }
