# Turns a Windows code page file (c_<code page>.nls, the format Windows keeps
# in System32 and Wine installs with libwine) into C++ tables for
# CodePageTable.h: both directions, best fit included, as Windows' own
# WideCharToMultiByte and MultiByteToWideChar convert.
#   cmake -DNLS=c_1252.nls -DCODE_PAGE=1252 -DNAME=kWindows1252 -DOUT=table.cpp -P NlsTable.cmake
#
# The file is 16-bit little-endian words:
#   header: [0] its size in words, [1] code page, [2] bytes a character takes
#           at most, [3] default char, [4] Unicode default char, [5..6] the
#           defaults for translations, then the lead-byte ranges
#   MB part: [0] its size in words (after this word); then 256 words, the
#           Unicode character of each byte; then glyph and double-byte parts
#   WC part: right after the MB part; for a single-byte code page 65536
#           bytes, the byte of each UTF-16 unit (best fit already applied,
#           the default char where nothing fits)
foreach(var NLS CODE_PAGE NAME OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "NlsTable.cmake: ${var} not given")
  endif()
endforeach()

file(READ "${NLS}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR fileBytes "${hexLength} / 2")

function(nls_fail what)
  message(FATAL_ERROR "${NLS} cannot be read as code page ${CODE_PAGE}: ${what}")
endfunction()

# The little-endian word at word index `at`.
function(nls_word at out)
  math(EXPR offset "${at} * 4")
  math(EXPR needed "${offset} + 4")
  if(needed GREATER hexLength)
    nls_fail("it ends inside word ${at} (${fileBytes} bytes)")
  endif()
  string(SUBSTRING "${hex}" ${offset} 2 lo)
  string(SUBSTRING "${hex}" ${offset} 4 both)
  string(SUBSTRING "${both}" 2 2 hi)
  math(EXPR value "0x${hi}${lo}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

nls_word(0 headerWords)
nls_word(1 codePage)
nls_word(2 maxCharSize)
nls_word(3 defaultChar)
nls_word(4 uniDefaultChar)
if(headerWords LESS 13)
  nls_fail("a header of ${headerWords} words")
endif()
if(NOT codePage EQUAL CODE_PAGE)
  nls_fail("it is code page ${codePage}, not ${CODE_PAGE}")
endif()
if(NOT maxCharSize EQUAL 1)
  nls_fail("${maxCharSize} bytes a character: only single-byte code pages are read")
endif()
if(defaultChar GREATER 255)
  nls_fail("default char ${defaultChar} is no byte")
endif()

nls_word(${headerWords} mbWords)
if(mbWords LESS 256)
  nls_fail("an MB part of ${mbWords} words")
endif()
math(EXPR mbStart "(${headerWords} + 1) * 4")
math(EXPR wcStart "(${headerWords} + 1 + ${mbWords}) * 2")
math(EXPR wcEnd "${wcStart} + 65536")
if(wcEnd GREATER fileBytes)
  nls_fail("the WC table ends at byte ${wcEnd}, the file at ${fileBytes}")
endif()

# 256 words, each "lohi" turned into 0xhilo.
string(SUBSTRING "${hex}" ${mbStart} 1024 mbHex)
string(REGEX REPLACE "(..)(..)" "0x\\2\\1," mb "${mbHex}")
string(REPEAT "0x....," 16 mbLine)
string(REGEX REPLACE "(${mbLine})" "\\1\n" mb "${mb}")

math(EXPR wcHexStart "${wcStart} * 2")
string(SUBSTRING "${hex}" ${wcHexStart} 131072 wcHex)
string(REGEX REPLACE "(..)" "0x\\1," wc "${wcHex}")
string(REPEAT "0x..," 32 wcLine)
string(REGEX REPLACE "(${wcLine})" "\\1\n" wc "${wc}")

get_filename_component(source "${NLS}" NAME)
file(WRITE "${OUT}.tmp" "\
// Generated at build time by cmake/NlsTable.cmake from ${source}; do not edit.
#include \"CodePageTable.h\"

namespace pondrake {

extern const CodePageTable ${NAME} = {
    ${codePage},
    ${defaultChar},
    ${uniDefaultChar},
    {
${mb}    },
    {
${wc}    },
};

}  // namespace pondrake
")
file(RENAME "${OUT}.tmp" "${OUT}")
