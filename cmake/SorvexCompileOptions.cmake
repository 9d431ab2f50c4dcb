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
