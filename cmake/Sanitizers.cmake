# SANITIZE=ON builds everything with AddressSanitizer (leak detection
# included) and UndefinedBehaviorSanitizer. Undefined behaviour aborts the
# program rather than printing and going on, so a test cannot pass over it.
option(SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SANITIZE)
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${sanitizer_flags})
  add_link_options(${sanitizer_flags})
  # g++ 12 reports impossible sizes in the standard library's string copies
  # once the sanitizers instrument them; the normal build keeps these checks.
  add_compile_options(-Wno-restrict -Wno-stringop-overflow -Wno-maybe-uninitialized -Wno-array-bounds)
endif()

# A test program that faults on purpose, to check what a fault does, handles
# its faults itself in the sanitized build too.
function(handles_own_faults target)
  if(SANITIZE)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/deliberate_faults.cpp)
  endif()
endfunction()
