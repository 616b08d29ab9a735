// Where the program ends on an exception nobody caught. libstdc++'s own
// handler names the exception's type through its demangler, about 45 KB of a
// static pondrake.exe; the exception's message says as much here. Linked as
// an object of the program itself, so the library's handler is never pulled in.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    if (const std::exception_ptr current = std::current_exception()) {
        std::fputs("pondrake: ended by an exception nobody caught: ", stderr);
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            std::fputs(error.what(), stderr);
        } catch (...) {
            std::fputs("(not a std::exception)", stderr);
        }
        std::fputs("\n", stderr);
    }
    std::abort();
}

}  // namespace __gnu_cxx
