// Test programs run GoogleTest, or a registered child entry when started by ChildProcess.
#include <cstring>

#include <gtest/gtest.h>

#include "ChildProcess.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--mdac-child") == 0)
        return mdac::test::RunChild(argv[2], argc - 3, argv + 3);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
