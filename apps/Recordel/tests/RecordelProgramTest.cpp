#include <gtest/gtest.h>
TEST(RecordelProgram, Placeholder) {}
