# libdeflate, which inflates a Tiled layer and a picture small enough to
# inflate whole (a sheet of chips) in one call. The Linux build
# links Debian's libdeflate-dev (its static library, so that the programs
# need no further shared library); the Windows and web builds compile it
# from the same sources, Debian's source package, fetched once into the
# build directory (apt-get source libdeflate, which needs deb-src in
# apt's sources) unless LIBDEFLATE_SOURCE_DIR names them. Only its
# decompression is built. Defines libdeflate::libdeflate.
if(TARGET libdeflate::libdeflate)
  return()
endif()

if(NOT CMAKE_CROSSCOMPILING)
  find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h)
  find_library(LIBDEFLATE_LIBRARY NAMES libdeflate.a deflate)
  if(NOT LIBDEFLATE_INCLUDE_DIR OR NOT LIBDEFLATE_LIBRARY)
    message(FATAL_ERROR "The programs need libdeflate: apt-get install "
      "libdeflate-dev (bash .ci/install build installs it)")
  endif()
  add_library(libdeflate::libdeflate UNKNOWN IMPORTED)
  set_target_properties(libdeflate::libdeflate PROPERTIES
    IMPORTED_LOCATION ${LIBDEFLATE_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LIBDEFLATE_INCLUDE_DIR})
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/debian-source.cmake)
debian_source(libdeflate libdeflate.h LIBDEFLATE_SOURCE_DIR)

enable_language(C)
set(libdeflate_files deflate_decompress zlib_decompress gzip_decompress
    adler32 crc32 utils x86/cpu_features arm/cpu_features)
list(TRANSFORM libdeflate_files PREPEND ${LIBDEFLATE_SOURCE_DIR}/lib/)
list(TRANSFORM libdeflate_files APPEND .c)
add_library(libdeflate_static STATIC ${libdeflate_files})
target_include_directories(libdeflate_static SYSTEM PUBLIC ${LIBDEFLATE_SOURCE_DIR})
# As libdeflate's own Makefile builds it.
target_compile_definitions(libdeflate_static PRIVATE _ANSI_SOURCE)
target_compile_options(libdeflate_static PRIVATE -O2 -std=c99 -fvisibility=hidden)
add_library(libdeflate::libdeflate ALIAS libdeflate_static)
