#pragma once
// cairo and fontconfig keep every font looked up in caches of their own for the life of the
// process; they are emptied once the tests end, so that the leak checker reports only real leaks.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

namespace reelwright::testing {

class CairoCachesReset : public ::testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};

inline ::testing::Environment* const cairoCachesReset = ::testing::AddGlobalTestEnvironment(new CairoCachesReset);

}  // namespace reelwright::testing
