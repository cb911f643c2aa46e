# Warnings are errors-in-waiting: keep every target clean under -Wall -Wextra -Wshadow.
# VELKORA_WERROR (on in CI) makes them fail the build.
function(velkora_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8 $<$<BOOL:${VELKORA_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow $<$<BOOL:${VELKORA_WERROR}>:-Werror>)
  endif()
endfunction()

# One library per concern: velkora_<name> with the alias velkora::<name>.
function(velkora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(velkora_${name} STATIC ${ARG_SOURCES})
  add_library(velkora::${name} ALIAS velkora_${name})
  target_include_directories(velkora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(velkora_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  velkora_warnings(velkora_${name})
endfunction()
