#pragma once
// A single-byte Windows code page as Windows converts it, generated at build
// time from the code page's .nls file (cmake/NlsTable.cmake).
namespace pondrake {

struct CodePageTable {
    unsigned codePage;
    unsigned char defaultChar;  // what WideCharToMultiByte gives where nothing fits
    char16_t uniDefaultChar;
    char16_t toUnicode[256];           // MultiByteToWideChar: each byte's character
    unsigned char fromUnicode[65536];  // WideCharToMultiByte, best fit: each unit's byte
};

// Windows-1252, from Wine's c_1252.nls.
extern const CodePageTable kWindows1252;

}  // namespace pondrake
