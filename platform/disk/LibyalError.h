#pragma once
// A libyal error in words for the user: the innermost cause of the
// backtrace, without the name of the function that reported it.
#include <string>
#include <vector>

namespace pondrake::disk {

template <class Error>
std::string LibyalMessage(Error*& error, int (*backtrace)(Error*, char*, std::size_t),
                          void (*release)(Error**)) {
    if (error == nullptr) return "unknown error";
    // libyal prints the lines of the backtrace that fit and fails when not all
    // do; its first line, the innermost cause, is the one kept, so a deep
    // backtrace is cut rather than lost. A buffer too small for even that
    // line is tried again larger.
    std::string message;
    for (std::size_t size = 1024; size <= 64 * 1024 && message.empty(); size *= 4) {
        std::vector<char> text(size, '\0');
        backtrace(error, text.data(), text.size());
        text.back() = '\0';
        message = text.data();
    }
    release(&error);
    message = message.substr(0, message.find('\n'));
    if (const auto colon = message.find(": ");
        colon != std::string::npos && message.find(' ') > colon)
        message.erase(0, colon + 2);
    while (!message.empty() && (message.back() == '.' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "unknown error" : message;
}

}  // namespace pondrake::disk
