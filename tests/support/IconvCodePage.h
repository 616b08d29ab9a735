#pragma once
// Any code page through iconv (glibc's), whose transliteration comes closest
// to Windows' best fit: the oracle the tests hold the 1252 table against, and
// a converter for the code pages the program has no table of.
#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "AnsiCodePage.h"

namespace pondrake::test {
namespace iconv_detail {

inline iconv_t Open(const std::string& to, const std::string& from) {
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

}  // namespace iconv_detail

class IconvCodePage final : public AnsiCodePage {
public:
    explicit IconvCodePage(const std::string& codePage)
        : toAnsi_(iconv_detail::Open(codePage + "//TRANSLIT", "UTF-16LE")),
          fromAnsi_(iconv_detail::Open("UTF-16LE", codePage)),
          utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
    ~IconvCodePage() override {
        iconv_close(toAnsi_);
        iconv_close(fromAnsi_);
        if (utf8_ != nullptr) freelocale(utf8_);
    }
    IconvCodePage(const IconvCodePage&) = delete;
    IconvCodePage& operator=(const IconvCodePage&) = delete;

    std::string ToAnsi(std::u16string_view text) const override {
        using iconv_detail::Convert;
        std::string out;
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

    std::u16string FromAnsi(std::string_view bytes) const override {
        using iconv_detail::Convert;
        std::u16string out;
        Convert(fromAnsi_, bytes.data(), bytes.size(), out,
                [](const char* at, size_t, std::u16string& o, size_t& used) {
                    o[used++] = static_cast<char16_t>(static_cast<unsigned char>(*at));
                    return size_t{1};
                });
        return out;
    }

private:
    iconv_t toAnsi_;
    iconv_t fromAnsi_;
    locale_t utf8_;  // best-fit transliteration follows the calling thread's locale
};

}  // namespace pondrake::test
