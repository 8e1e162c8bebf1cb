# Every target of the project builds with these warnings; a new warning is a
# fault to fix, not to silence.
add_compile_options(-Wall -Wextra)
if(DEFINED ENV{CI} OR WERROR)
  add_compile_options(-Werror)
endif()
