# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix-thread compilers, whose
# libstdc++ has std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ZUMBRELA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUMBRELA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUMBRELA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUMBRELA_MINGW_TRIPLET}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Libraries and headers come only from the MinGW sysroot and from the prefixes this project
# builds (added to CMAKE_PREFIX_PATH / CMAKE_FIND_ROOT_PATH by the caller); programs that run
# during the build are the machine's own.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZUMBRELA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run through Wine, so ctest runs them exactly as it runs the Linux ones.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    find_program(ZUMBRELA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
    find_program(ZUMBRELA_WINE64 NAMES wine64)
    if(ZUMBRELA_WINE64)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${ZUMBRELA_WINE64})
    endif()
endif()
