# FindLibZip: libzip as the target libzip::zip. Debian's CMake package for it
# names the zipcmp/zipmerge tools, which live in another package, so it fails
# without them: take the pkg-config file instead.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBZIP_PC QUIET IMPORTED_TARGET GLOBAL libzip)
endif()
if(TARGET PkgConfig::LIBZIP_PC AND NOT TARGET libzip::zip)
  add_library(libzip::zip INTERFACE IMPORTED GLOBAL)
  target_link_libraries(libzip::zip INTERFACE PkgConfig::LIBZIP_PC)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibZip REQUIRED_VARS LIBZIP_PC_LINK_LIBRARIES)
