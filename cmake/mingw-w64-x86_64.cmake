# Cross-builds 64-bit Windows programs with MinGW-w64 (POSIX threads variant).
# Everything is linked statically so that a program needs only the DLLs
# Windows itself ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Unused functions and data are dropped at link time. GNU ld keeps every
# function that has unwind data (its script KEEPs .pdata and .xdata), which is
# all of them on x86-64, so its --gc-sections drops next to nothing; LLD drops
# a function's unwind data with the function (pondrake.exe: 1.49 MB with GNU
# ld, 1.08 MB with LLD). Debian's MinGW GCC ignores -fuse-ld, so the driver is
# told through a specs file.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections -fdata-sections")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections")
find_program(PONDRAKE_LLD ld.lld)
if(PONDRAKE_LLD)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -specs=${CMAKE_CURRENT_LIST_DIR}/mingw-lld.specs")
else()
  message(WARNING "ld.lld not found (scripts/install-deps.sh installs it): GNU ld links a larger pondrake.exe")
endif()
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")
