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

# The statically cross-built libraries (scripts/windows-deps.sh makes them from
# Debian's sources and prints their prefix). The targets are defined here, at
# the top, with what a static Windows link needs; the modules' own
# find_package calls then find the same files and keep these targets.
set(VELKORA_MINGW_PREFIX "" CACHE PATH "Prefix of the cross-built expat, re2, libzip, curl and libcrypto")
if(NOT VELKORA_PLATFORM_ONLY)
  if(NOT EXISTS "${VELKORA_MINGW_PREFIX}/lib/libcrypto.a")
    message(FATAL_ERROR "VELKORA_MINGW_PREFIX (${VELKORA_MINGW_PREFIX}) has no cross-built libraries: "
                        "run scripts/build-windows.sh, or pass the folder scripts/windows-deps.sh prints")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELKORA_MINGW_PREFIX})
  set(OPENSSL_USE_STATIC_LIBS ON)
  set(CURL_NO_CURL_CMAKE ON)

  function(_velkora_static name lib)
    cmake_parse_arguments(ARG "" "" "DEFINES;LIBS" ${ARGN})
    add_library(${name} STATIC IMPORTED)
    set_target_properties(${name} PROPERTIES
      IMPORTED_LOCATION ${VELKORA_MINGW_PREFIX}/lib/${lib}
      INTERFACE_INCLUDE_DIRECTORIES ${VELKORA_MINGW_PREFIX}/include
      INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}"
      INTERFACE_LINK_LIBRARIES "${ARG_LIBS}")
  endfunction()
  _velkora_static(EXPAT::EXPAT libexpat.a DEFINES XML_STATIC)
  _velkora_static(RE2::RE2 libre2.a LIBS Threads::Threads)
  _velkora_static(OpenSSL::Crypto libcrypto.a LIBS ws2_32 crypt32 user32 advapi32 bcrypt)
  _velkora_static(CURL::libcurl libcurl.a DEFINES CURL_STATICLIB LIBS ws2_32 crypt32 bcrypt secur32 advapi32 iphlpapi)
  # zlib from Debian's mingw package, its static archive (not the DLL's import library).
  _velkora_static(libzip::zip libzip.a DEFINES ZIP_STATIC LIBS /usr/x86_64-w64-mingw32/lib/libz.a bcrypt advapi32)
endif()

# Qt for the tray, cross-built statically by scripts/windows-qt.sh (which prints
# its prefix). Its code generators (moc, rcc, uic) are the host's, the same
# version, found through QT_HOST_PATH.
set(VELKORA_MINGW_QT "" CACHE PATH "Prefix of the cross-built static Qt 6 (scripts/windows-qt.sh)")
if(VELKORA_BUILD_TRAY AND NOT VELKORA_PLATFORM_ONLY)
  if(NOT EXISTS "${VELKORA_MINGW_QT}/lib/cmake/Qt6/Qt6Config.cmake")
    message(FATAL_ERROR "VELKORA_MINGW_QT (${VELKORA_MINGW_QT}) holds no cross-built Qt: run scripts/build-windows.sh, "
                        "or pass the folder scripts/windows-qt.sh prints (or -DVELKORA_BUILD_TRAY=OFF)")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELKORA_MINGW_QT})
  list(APPEND CMAKE_PREFIX_PATH ${VELKORA_MINGW_QT})
  set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools the cross-build runs")
  execute_process(COMMAND gcc -print-multiarch OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${_multiarch}/cmake CACHE PATH "The host Qt's CMake files")
  set(Qt6_DIR ${VELKORA_MINGW_QT}/lib/cmake/Qt6 CACHE PATH "" FORCE)
endif()
