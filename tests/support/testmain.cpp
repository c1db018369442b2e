// SPDX-License-Identifier: GPL-3.0-or-later
// Every test binary runs in a private environment (see privateenvironment.h).
#include "support/privateenvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const quillet::test::PrivateEnvironment environment;
    if (!environment.Ready())
        return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
