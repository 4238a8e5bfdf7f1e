# zlib for the web build, compiled from the same sources as Debian's
# zlib1g, so that the Linux, Windows and web builds deflate alike. The
# sources come from ZLIB_SOURCE_DIR, else from Debian's source package,
# fetched once into the build directory (apt-get source zlib, which needs
# deb-src in apt's sources).
#
# Included by the web preset after project(): it defines ZLIB::ZLIB before
# find_package(ZLIB) looks for it.
include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
debian_source(zlib zlib.h ZLIB_SOURCE_DIR)

enable_language(C)
set(zlib_files adler32 compress crc32 deflate gzclose gzlib gzread gzwrite
    infback inffast inflate inftrees trees uncompr zutil)
list(TRANSFORM zlib_files PREPEND ${ZLIB_SOURCE_DIR}/)
list(TRANSFORM zlib_files APPEND .c)
add_library(zlib_web STATIC ${zlib_files})
target_include_directories(zlib_web SYSTEM PUBLIC ${ZLIB_SOURCE_DIR})
# What zlib's configure finds on a POSIX system such as the web runtime,
# for its users too: zconf.h then gives z_off_t the width zlib was built
# with (a 64-bit off_t), and adler32_combine the same signature.
target_compile_definitions(zlib_web PUBLIC HAVE_UNISTD_H HAVE_STDARG_H)
target_compile_options(zlib_web PRIVATE -O2)
add_library(ZLIB::ZLIB ALIAS zlib_web)
# What find_package(ZLIB) checks before it takes the target above.
set(ZLIB_INCLUDE_DIR ${ZLIB_SOURCE_DIR} CACHE PATH "" FORCE)
set(ZLIB_LIBRARY zlib_web CACHE STRING "" FORCE)
