#pragma once
// The small runtime the probe's operations share: 16-bit truth values, typed
// run-time errors, the growable name array, and the way a fatal message ends
// the program.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pondrake {

using VbBool = std::int16_t;
inline constexpr VbBool kTrue = -1;
inline constexpr VbBool kFalse = 0;

// A run-time error that the operation itself does not handle.
class VbError : public std::runtime_error {
public:
    enum Number : int { InvalidArgument = 5, SubscriptOutOfRange = 9, TypeMismatch = 13 };

    explicit VbError(Number number);
    int number() const { return number_; }
    // "Invalid procedure call or argument", ...
    std::string description() const { return what(); }

private:
    int number_;
};

// Thrown once a fatal message has been confirmed: the program ends, and the
// caller at the top decides how (tests just catch it).
struct ProgramEnd {
    enum Reason { FatalMessage, ErrorReport } reason;
};

// Modal message box: one OK button, no icon, the application's title.
class UserMessages {
public:
    virtual ~UserMessages() = default;
    virtual void Show(std::u16string_view text) = 0;
};

// Upper-case copy of a name, for comparing it with the fixed ASCII names.
std::u16string UCase(std::u16string_view text);

[[noreturn]] void EndWithMessage(UserMessages& box, std::u16string_view text);

// One-dimensional array of names with lower bound 0 that is either unsized
// or sized. The names lie one after another: a key may hold hundreds of
// thousands of values.
class ValueNameArray {
public:
    bool IsSized() const { return sized_; }
    // Raises error 9 when unsized.
    std::int32_t UBound() const;
    // Resizes to bounds 0 to upper, keeping the elements that still fit.
    void ReDimPreserve(std::size_t upper);
    // Room for `count` names of `units` units in all, so that filling the
    // array never copies what it holds.
    void Reserve(std::size_t count, std::size_t units);
    // Both raise error 9 outside the bounds.
    std::u16string operator[](std::size_t index) const;
    void Set(std::size_t index, std::u16string_view name);

private:
    std::size_t Start(std::size_t index) const { return index == 0 ? 0 : ends_[index - 1]; }
    void Check(std::size_t index) const;

    bool sized_ = false;
    std::u16string text_;
    std::vector<std::size_t> ends_;  // where each name ends in text_
};

}  // namespace pondrake
