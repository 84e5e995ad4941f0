#include "platform/log.h"

#include <gtest/gtest.h>

namespace reelwright::platform {
namespace {

TEST(Log, WritesOneLinePerMessageToStandardError) {
    ::testing::internal::CaptureStderr();
    logError("Failed to init");
    logWarn("Dream cycle error: x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "reelwright: error: Failed to init\nreelwright: warning: Dream cycle error: x\n");
}

}  // namespace
}  // namespace reelwright::platform
