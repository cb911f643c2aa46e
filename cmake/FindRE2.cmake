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

# Executables take the archive. A shared module cannot: the archive's
# thread-local data is not position-independent.
if(VELKORA_STATIC_LIBS AND TARGET PkgConfig::RE2_PC)
  find_library(RE2_STATIC_LIBRARY NAMES libre2.a)
  if(RE2_STATIC_LIBRARY)
    find_package(Threads REQUIRED)
    set(_exe "$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>")
    set_target_properties(RE2::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES
      "$<${_exe}:${RE2_STATIC_LIBRARY}>;$<${_exe}:Threads::Threads>;$<$<NOT:${_exe}>:PkgConfig::RE2_PC>")
  endif()
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(RE2 REQUIRED_VARS RE2_PC_LINK_LIBRARIES)
