#pragma once
// A hive that cannot be read as asked, with a message for the user that names
// the file and what is wrong with it.
#include <stdexcept>
#include <string>

namespace pondrake {

class HiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace pondrake
