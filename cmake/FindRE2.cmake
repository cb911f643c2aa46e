# FindRE2: RE2 as the target RE2::RE2. Debian ships only a pkg-config file;
# vcpkg ships a CMake package with the target re2::re2.
find_package(re2 CONFIG QUIET)
if(re2_FOUND)
  if(NOT TARGET RE2::RE2)
    add_library(RE2::RE2 INTERFACE IMPORTED GLOBAL)
    target_link_libraries(RE2::RE2 INTERFACE re2::re2)
  endif()
  set(RE2_FOUND TRUE)
  return()
endif()

include(PkgConfigTarget)
velkora_pkg_target(RE2::RE2 RE2_PC re2)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(RE2 REQUIRED_VARS RE2_PC_LINK_LIBRARIES)
