#include "IconvCodePage.h"

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace pondrake {
namespace {

iconv_t Open(const std::string& to, const std::string& from) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("code page " + (to == "UTF-16LE" ? from : to) +
                                 " is not available");
    return cd;
}

// Runs iconv over the whole input; onBadInput is called with the input left
// whenever iconv stops at something it cannot convert, and returns how many
// input bytes it consumed in its own way.
template <typename Out, typename OnBad>
void Convert(iconv_t cd, const char* in, size_t inLeft, Out& out, OnBad onBadInput) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t unit = sizeof(typename Out::value_type);
    size_t used = out.size();
    // Either way one output unit per input byte is room enough in the usual
    // case; a large text then costs no more than that.
    out.resize(used + inLeft + 8);
    auto* src = const_cast<char*>(in);
    while (inLeft > 0) {
        char* dst = reinterpret_cast<char*>(out.data()) + used * unit;
        size_t outLeft = (out.size() - used) * unit;
        const size_t outBefore = outLeft;
        const size_t r = iconv(cd, &src, &inLeft, &dst, &outLeft);
        used += (outBefore - outLeft) / unit;
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 8);
        } else {  // EILSEQ or EINVAL (truncated sequence at the end)
            if (out.size() - used < 4) out.resize(out.size() * 2 + 8);
            const size_t n = onBadInput(src, inLeft, out, used);
            src += n;
            inLeft -= n;
        }
    }
    out.resize(used);
}

// Windows' names for 1252 and the ones iconv knows it by.
bool IsWindows1252(std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name == "CP1252" || name == "WINDOWS-1252" || name == "1252";
}

}  // namespace

IconvCodePage::IconvCodePage(const std::string& codePage) {
    if (IsWindows1252(codePage)) {
        table_ = &kWindows1252;
        return;
    }
    toAnsi_ = Open(codePage + "//TRANSLIT", "UTF-16LE");
    fromAnsi_ = Open("UTF-16LE", codePage);
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
}

IconvCodePage::~IconvCodePage() {
    if (table_ != nullptr) return;
    iconv_close(toAnsi_);
    iconv_close(fromAnsi_);
    if (utf8_ != nullptr) freelocale(utf8_);
}

std::string IconvCodePage::ToAnsi(std::u16string_view text) const {
    std::string out;
    if (table_ != nullptr) {
        // Unit by unit, as Windows converts: each half of a surrogate pair on its own.
        out.resize(text.size());
        const unsigned char* to = table_->fromUnicode;
        char* dst = out.data();
        for (const char16_t c : text) *dst++ = static_cast<char>(to[c]);
        return out;
    }
    const locale_t previous = utf8_ != nullptr ? uselocale(utf8_) : nullptr;
    // Windows converts unit by unit: each half of a surrogate pair becomes "?".
    while (!text.empty()) {
        std::size_t run = 0;
        while (run < text.size() && (text[run] < 0xD800 || text[run] > 0xDFFF)) ++run;
        Convert(toAnsi_, reinterpret_cast<const char*>(text.data()), run * 2, out,
                [](const char*, size_t left, std::string& o, size_t& used) {
                    o[used++] = '?';
                    return left < 2 ? left : size_t{2};
                });
        if (run < text.size()) out += '?';
        text.remove_prefix(run < text.size() ? run + 1 : run);
    }
    if (previous != nullptr) uselocale(previous);
    return out;
}

std::u16string IconvCodePage::FromAnsi(std::string_view bytes) const {
    std::u16string out;
    if (table_ != nullptr) {
        out.resize(bytes.size());
        const char16_t* to = table_->toUnicode;
        char16_t* dst = out.data();
        for (const char b : bytes) *dst++ = to[static_cast<unsigned char>(b)];
        return out;
    }
    Convert(fromAnsi_, bytes.data(), bytes.size(), out,
            [](const char* at, size_t, std::u16string& o, size_t& used) {
                o[used++] = static_cast<char16_t>(static_cast<unsigned char>(*at));
                return size_t{1};
            });
    return out;
}

}  // namespace pondrake
