# FindLibZip: libzip as the target libzip::zip. Debian's CMake package for it
# names the zipcmp/zipmerge tools, which live in another package, so it fails
# without them: take the pkg-config file instead.
include(PkgConfigTarget)
velkora_pkg_target(libzip::zip LIBZIP_PC libzip)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibZip REQUIRED_VARS LIBZIP_PC_LINK_LIBRARIES)
