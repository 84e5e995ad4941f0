#pragma once
#include <gtest/gtest.h>

#include <optional>

namespace reelwright::runtime::testing {

// Runs f and gives the error of type E it raised; a test failure when it raised none.
template <typename E, typename F>
std::optional<E> raised(F&& f) {
    try {
        f();
    } catch (const E& error) {
        return error;
    }
    ADD_FAILURE() << "expected an error, none was raised";
    return std::nullopt;
}

}  // namespace reelwright::runtime::testing
