#pragma once
// Isolated environment for a test run: HOME and the XDG folders point into a private temporary
// folder, created before any test class runs and removed afterwards.
#include <QString>

namespace orvelle::test {

// Root of this run's private folder (HOME lives at root()/home).
QString root();
// Sets HOME and XDG_{DATA,CACHE,CONFIG,RUNTIME}_HOME/DIR below root(), and ORVELLE_SOURCE_DIR and
// ORVELLE_BINARY_DIR to the tree the test was built from unless set; called once by the test main.
// A test's child process started with ORVELLE_TEST_PARENT_ROOT (and the parent's environment)
// keeps the parent's folders instead.
void setUpIsolatedEnvironment();
// Value of a variable the loopback rig exported (empty when the rig is not running).
QString rigValue(const char *name);
// True when the rig's servers were started for this run.
bool rigAvailable();
// How many times longer the same work takes in this build (the sanitizer build runs several times
// slower). Patience for a child process or a server scales by it; bounds the code itself promises
// (a cut-off, a stall limit) do not.
int slowdown();

} // namespace orvelle::test
