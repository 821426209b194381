#pragma once
// Whether this process runs under the automated tests: the environment variable ORVELLE_TEST_RUN
// is present, whatever its value (the test mains and scripts/test set it). Code that must not start
// background work or reach the network on its own during tests asks here. Read on every call, so a
// test may set or clear the variable; thread-safe.
namespace orvelle {

inline constexpr const char *testRunVariable = "ORVELLE_TEST_RUN";

bool isTestRun();

} // namespace orvelle
