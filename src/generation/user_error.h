#pragma once
#include <stdexcept>
#include <string>

namespace reelwright::generation {

// A failure whose message is meant for the user as it stands.
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

// A call that could not be made for want of a key: no retry can mend it, only the user.
class MissingKeyError : public UserError {
public:
    using UserError::UserError;
};

}  // namespace reelwright::generation
