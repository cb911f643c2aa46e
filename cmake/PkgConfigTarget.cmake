# velkora_pkg_target(<target> <prefix> <module>): makes the imported target
# <target> from the pkg-config module <module>, for libraries whose Debian
# package ships no usable CMake package. A macro, so <prefix>_LINK_LIBRARIES
# reaches the Find module that checks it.
macro(velkora_pkg_target target prefix module)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${module})
  endif()
  if(TARGET PkgConfig::${prefix} AND NOT TARGET ${target})
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
  endif()
endmacro()
