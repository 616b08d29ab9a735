#include "VbRuntime.h"

namespace pondrake {
namespace {

const char* Describe(VbError::Number number) {
    switch (number) {
        case VbError::InvalidArgument: return "Invalid procedure call or argument";
        case VbError::SubscriptOutOfRange: return "Subscript out of range";
        case VbError::TypeMismatch: return "Type mismatch";
    }
    return "Application-defined or object-defined error";
}

}  // namespace

VbError::VbError(Number number) : std::runtime_error(Describe(number)), number_(number) {}

std::u16string UCase(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return upper;
}

void EndWithMessage(UserMessages& box, std::u16string_view text) {
    box.Show(text);
    throw ProgramEnd{ProgramEnd::FatalMessage};
}

std::int32_t ValueNameArray::UBound() const {
    if (!items_) throw VbError(VbError::SubscriptOutOfRange);
    return static_cast<std::int32_t>(items_->size()) - 1;
}

void ValueNameArray::ReDimPreserve(std::size_t upper) {
    if (!items_) items_.emplace();
    items_->resize(upper + 1);  // grows geometrically, so filling stays linear
}

std::u16string& ValueNameArray::operator[](std::size_t index) {
    if (!items_ || index >= items_->size()) throw VbError(VbError::SubscriptOutOfRange);
    return (*items_)[index];
}

const std::u16string& ValueNameArray::operator[](std::size_t index) const {
    if (!items_ || index >= items_->size()) throw VbError(VbError::SubscriptOutOfRange);
    return (*items_)[index];
}

}  // namespace pondrake
