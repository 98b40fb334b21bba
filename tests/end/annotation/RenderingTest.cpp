/*
 * Defines no test cases of its own; only an empty namespace and the test-main macro are here.
 */
#include <gtest/gtest.h>
#include "LayerHost.h"
namespace {}
FOLIO_QT_TEST_MAIN
