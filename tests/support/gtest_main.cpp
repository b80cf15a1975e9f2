// Test entry point: every test starts from a powered-on emulated PC with the virtual
// clock, so no test depends on the host's time or devices.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
