# Warnings for every target of the project; errors when KESTRUNE_WERROR is on (CI).
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
                    -Wunused -Woverloaded-virtual -Wformat=2)
if(KESTRUNE_WERROR)
  add_compile_options(-Werror)
endif()
if(KESTRUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
option(KESTRUNE_TSAN "Build with the thread sanitizer" OFF)
if(KESTRUNE_TSAN)
  if(KESTRUNE_SANITIZE)
    message(FATAL_ERROR "KESTRUNE_TSAN and KESTRUNE_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# GCC 12 reports bounds and overflow warnings inside libstdc++'s own vector and string code at -O2
# that are false (GCC bugs 105746, 107852); they would fail every optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()
