#pragma once
// A libyal error in words for the user: the innermost cause of the
// backtrace, without the name of the function that reported it.
#include <string>

namespace pondrake::disk {

template <class Error>
std::string LibyalMessage(Error*& error, int (*backtrace)(Error*, char*, std::size_t),
                          void (*release)(Error**)) {
    if (error == nullptr) return "unknown error";
    char text[1024] = {};
    const bool printed = backtrace(error, text, sizeof text) > 0;
    release(&error);
    if (!printed) return "unknown error";
    std::string message(text);
    message = message.substr(0, message.find('\n'));
    if (const auto colon = message.find(": ");
        colon != std::string::npos && message.find(' ') > colon)
        message.erase(0, colon + 2);
    while (!message.empty() && (message.back() == '.' || message.back() == '\r'))
        message.pop_back();
    return message.empty() ? "unknown error" : message;
}

}  // namespace pondrake::disk
