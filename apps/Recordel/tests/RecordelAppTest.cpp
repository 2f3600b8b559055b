#include <gtest/gtest.h>
TEST(RecordelApp, Placeholder) {}
