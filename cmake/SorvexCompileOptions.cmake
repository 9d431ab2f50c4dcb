# SPDX-License-Identifier: Apache-2.0
# Warnings for the library's own code, and whole-build sanitizers.

if(SORVEX_SANITIZE)
  add_compile_options(-fsanitize=${SORVEX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SORVEX_SANITIZE})
  if(SORVEX_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's ThreadSanitizer leaves out the fixed-size copies it expands
    # inline (every copy of a key buffer); as calls, its runtime sees them.
    add_compile_options(-fno-builtin-memcpy -fno-builtin-memmove -fno-builtin-memset)
  endif()
endif()

# Applied to the library targets only: test frameworks bring warnings of
# their own that we do not control.
function(sorvex_strict_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wshadow -Wpedantic)
  endif()
endfunction()

# Debian's hardening flags for everything that ships: the library, the tools
# and the demo. Sanitizer and fuzz builds instrument the code in their own way
# and never ship, so they keep their flags as they are.
option(SORVEX_HARDENING "Build with stack protection, fortified libc calls, full RELRO and PIE" ON)
if(SORVEX_HARDENING AND NOT SORVEX_SANITIZE AND NOT SORVEX_BUILD_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # _FORTIFY_SOURCE needs the optimiser; level 3 (object sizes known only at
  # run time) needs GCC 12 and glibc 2.34. Undefined first: some compilers
  # define a level of their own.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND NOT WIN32)
    set(_sorvex_fortify 3)
  else()
    set(_sorvex_fortify 2)
  endif()
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${_sorvex_fortify}>")
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  elseif(WIN32)
    # mingw's stack protector and fortified calls live in libssp, which the
    # driver links (statically, with -static) only when told at link time.
    # Address space layout randomisation (64-bit), no executable data.
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  endif()
  # Executables as position-independent executables (-pie at link time;
  # CMAKE_POSITION_INDEPENDENT_CODE already compiles with -fPIE).
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE _sorvex_pie_output LANGUAGES C CXX)
endif()
