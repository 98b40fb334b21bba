// Tests that need programs a contributor's machine may lack (CUPS, LibreOffice,
// Xvfb) skip without them there. Under CI=true they fail instead: CTest counts a
// skipped test as passed, so a CI machine without the programs would pass
// without having run them.
#pragma once

#include <gtest/gtest.h>

namespace testing_support {

// True when a test whose programs are missing must fail: CI is "true".
bool MissingToolsFail();

}  // namespace testing_support

// Ends the test (from its body or SetUp) with `message`: a failure under CI=true,
// otherwise a skip.
#define SKIP_OR_FAIL_FOR_MISSING_TOOLS(message)                                                   \
  do {                                                                                            \
    if (::testing_support::MissingToolsFail())                                                    \
      GTEST_FAIL() << message << " (CI=true: a test that cannot run fails rather than skips)";   \
    else                                                                                          \
      GTEST_SKIP() << message;                                                                    \
  } while (false)
