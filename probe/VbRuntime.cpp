/*
 * Backs the shared runtime: VbError takes its text from its number, and ValueNameArray keeps every
 * name in the single buffer text_, with ends_[i] the offset just past name i, so name i spans
 * Start(i) to ends_[i].
 */
#include "VbRuntime.h"

namespace pondrake {
namespace {

const char* Describe(VbError::Number number) {
    switch (number) {
        case VbError::InvalidArgument: return "Invalid procedure call or argument";
        case VbError::SubscriptOutOfRange: return "Subscript out of range";
        case VbError::TypeMismatch: return "Type mismatch";
    }
    // Any number outside the three cases gets this generic text.
    return "Application-defined or object-defined error";
}

}  // namespace

VbError::VbError(Number number) : std::runtime_error(Describe(number)), number_(number) {}

std::u16string UCase(std::u16string_view text) {
    std::u16string upper(text);
    // Only ASCII a to z change; every other character stays as it is.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return upper;
}

void EndWithMessage(UserMessages& box, std::u16string_view text) {
    box.Show(text);
    throw ProgramEnd{ProgramEnd::FatalMessage};
}

std::int32_t ValueNameArray::UBound() const {
    if (!sized_) throw VbError(VbError::SubscriptOutOfRange);
    return static_cast<std::int32_t>(ends_.size()) - 1;
}

void ValueNameArray::ReDimPreserve(std::size_t upper) {
    sized_ = true;
    // Shrinking cuts text_ where the last kept name ends; growing adds empty names ending at
    // text_'s end. Example: ends_ {3,5}, ReDimPreserve(0) leaves text_ 3 units and ends_ {3}.
    if (upper + 1 < ends_.size()) text_.resize(ends_[upper]);
    ends_.resize(upper + 1, text_.size());  // grows geometrically, so filling stays linear
}

void ValueNameArray::Reserve(std::size_t count, std::size_t units) {
    ends_.reserve(count);
    text_.reserve(units);
}

void ValueNameArray::Check(std::size_t index) const {
    if (!sized_ || index >= ends_.size()) throw VbError(VbError::SubscriptOutOfRange);
}

std::u16string ValueNameArray::operator[](std::size_t index) const {
    Check(index);
    return text_.substr(Start(index), ends_[index] - Start(index));
}

void ValueNameArray::Set(std::size_t index, std::u16string_view name) {
    Check(index);
    const std::size_t start = Start(index), old = ends_[index] - start;
    // Example: ends_ {3,5}, Set(0, "ab") replaces 3 units with 2, and ends_ becomes {2,4}.
    text_.replace(start, old, name);
    // Only the names after it move; the last one, as it is filled, moves none.
    for (std::size_t i = index; i < ends_.size(); ++i) ends_[i] = ends_[i] - old + name.size();
}

}  // namespace pondrake
