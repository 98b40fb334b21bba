/*
 * Failure replaces skipping only when CI is set to exactly "true".
 */
#include "MissingTools.h"

#include <cstdlib>
#include <cstring>

namespace testing_support {

bool MissingToolsFail() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace testing_support
