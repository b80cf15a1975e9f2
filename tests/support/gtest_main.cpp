// Test entry point. The host front-ends are installed as the players install them, so
// that tests of the real audio sink can open it (through SDL's dummy or disk driver).
#include <gtest/gtest.h>

#include "platform/host/host_front_ends.h"

int main(int argc, char** argv) {
    install_host_front_ends();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
