# Cross-compiles for 64-bit Windows with Debian's Clang and lld, against the
# headers and libraries of Debian's MinGW-w64 (the C++ library is the one of
# the posix-thread g++ of MinGW-w64, the compiler the program ships with).
# The second compiler of the build: tools/build clang configures build-clang/.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VX_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${VX_MINGW_PREFIX})
# Resources are compiled by MinGW-w64's windres with either compiler.
set(CMAKE_RC_COMPILER ${VX_MINGW_PREFIX}-windres)
# The C compilers of the images linked outside CMake's targets (the stand-in
# drivers and modules, the signed test images): 64 and 32 bits.
set(VX_IMAGE_CC64 clang --target=${VX_MINGW_PREFIX} --sysroot=/usr/${VX_MINGW_PREFIX} -fuse-ld=lld)
set(VX_IMAGE_CC32 clang --target=i686-w64-mingw32 --sysroot=/usr/i686-w64-mingw32 -fuse-ld=lld)
# The section of those images that holds their import tables: lld merges
# them into .rdata.
set(VX_IMAGE_IMPORT_SECTION .rdata)

# The sysroot keeps the host's /usr/include off the search path.
set(CMAKE_SYSROOT /usr/${VX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH /usr/${VX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Clang does not find the C++ library of the MinGW-w64 g++ by itself (its
# folder is named after the thread model, 12-posix): its headers and
# libraries come from the folder where that g++ keeps its libgcc.
execute_process(COMMAND ${VX_MINGW_PREFIX}-g++-posix -print-libgcc-file-name
  OUTPUT_VARIABLE VX_GCC_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE VX_GCC_RESULT)
if(NOT VX_GCC_RESULT EQUAL 0 OR NOT EXISTS "${VX_GCC_LIBGCC}")
  message(FATAL_ERROR "${VX_MINGW_PREFIX}-g++-posix is missing (its C++ library is the one Clang links): run tools/install-deps")
endif()
get_filename_component(VX_GCC_LIBRARY_DIR "${VX_GCC_LIBGCC}" DIRECTORY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES
  ${VX_GCC_LIBRARY_DIR}/include/c++
  ${VX_GCC_LIBRARY_DIR}/include/c++/${VX_MINGW_PREFIX}
  ${VX_GCC_LIBRARY_DIR}/include/c++/backward)

# The ABI of that C++ library as the MinGW-w64 g++ sees it: thread-local
# data in GCC's emulated form, and type_info comparisons out of line (the
# library defines them; g++ predefines the macro for this target, Clang does
# not). The library and libgcc's unwinder need the posix threads library.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls -D__GXX_TYPEINFO_EQUALITY_INLINE=0")

# Every program is linked statically: it imports system DLLs only.
set(VX_CLANG_LINK_FLAGS "-fuse-ld=lld -L${VX_GCC_LIBRARY_DIR}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${VX_CLANG_LINK_FLAGS} -static -pthread")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${VX_CLANG_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${VX_CLANG_LINK_FLAGS}")
