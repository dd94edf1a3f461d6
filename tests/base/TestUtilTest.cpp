/*
 * Checks that the Python helper passes an argument containing spaces intact.
 */
#include "TestUtil.h"
#include <gtest/gtest.h>
TEST(TestUtil, PythonRuns) { EXPECT_EQ(pandrel::test::RunPython("import sys;print(sys.argv[1],end='')", {"a b"}), "a b"); }
