# Third-party pieces for the mingw-w64 cross-build. Debian ships no mingw builds
# of them, but the two header-only libraries work as they are and GoogleTest
# comes as source. Only their own folders are exposed: the rest of the host's
# /usr/include must never reach the cross compiler.
set(_hosted ${CMAKE_BINARY_DIR}/hosted-include)
file(MAKE_DIRECTORY ${_hosted})
foreach(_dir nlohmann tl)
  if(NOT EXISTS /usr/include/${_dir})
    message(FATAL_ERROR "/usr/include/${_dir} is missing: run scripts/setup.sh")
  endif()
  if(NOT EXISTS ${_hosted}/${_dir})
    file(CREATE_LINK /usr/include/${_dir} ${_hosted}/${_dir} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_hosted})
add_library(tl::expected INTERFACE IMPORTED)
set_target_properties(tl::expected PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_hosted})

find_package(Threads REQUIRED)

if(VELKORA_BUILD_TESTS)
  enable_testing()
  set(_gtest_src /usr/src/googletest)
  if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "${_gtest_src} is missing: install Debian's googletest package")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
