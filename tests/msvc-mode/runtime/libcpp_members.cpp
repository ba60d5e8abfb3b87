// The members of libc++ that its headers declare and its compiled library defines, for the
// MSVC-ABI client that scripts/stages/test-msvc-abi-client links without that library. The client throws
// none of these exceptions on the paths it runs; their messages are kept for what() all the same.

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

// The string members libc++ instantiates in its library.
template class std::basic_string<char>;

std::string std::to_string(unsigned long value) {
    char digits[24];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, end.ptr);
}

std::exception::~exception() noexcept {}
const char* std::exception::what() const noexcept { return "std::exception"; }
std::bad_alloc::~bad_alloc() noexcept {}
const char* std::bad_alloc::what() const noexcept { return "std::bad_alloc"; }
std::bad_array_new_length::~bad_array_new_length() noexcept {}
const char* std::bad_array_new_length::what() const noexcept { return "std::bad_array_new_length"; }

// A message of its own for each logic_error, never freed: the exceptions end the program.
std::__libcpp_refstring::__libcpp_refstring(const char* message) : __imp_(_strdup(message)) {}
std::__libcpp_refstring::__libcpp_refstring(const __libcpp_refstring& other) noexcept
    : __imp_(other.__imp_) {}
std::__libcpp_refstring::~__libcpp_refstring() {}

std::logic_error::logic_error(const char* message) : __imp_(message) {}
std::logic_error::logic_error(const logic_error& other) noexcept
    : exception(other), __imp_(other.__imp_) {}
std::logic_error::~logic_error() noexcept {}
const char* std::logic_error::what() const noexcept { return __imp_.c_str(); }
std::length_error::~length_error() noexcept {}
std::out_of_range::~out_of_range() noexcept {}
