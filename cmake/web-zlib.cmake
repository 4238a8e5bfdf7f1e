# zlib for the web build, compiled from the same sources as Debian's
# zlib1g, so that the Linux, Windows and web builds deflate alike. The
# sources come from ZLIB_SOURCE_DIR, else from Debian's source package,
# fetched once into the build directory (apt-get source zlib, which needs
# deb-src in apt's sources).
#
# Included by the web preset after project(): it defines ZLIB::ZLIB before
# find_package(ZLIB) looks for it.
set(ZLIB_SOURCE_DIR "" CACHE PATH "zlib's sources for the web build")
if(NOT ZLIB_SOURCE_DIR)
  set(fetch_dir ${PROJECT_BINARY_DIR}/zlib-source)
  file(GLOB found LIST_DIRECTORIES true ${fetch_dir}/zlib-*/zlib.h)
  if(NOT found)
    file(MAKE_DIRECTORY ${fetch_dir})
    message(STATUS "Fetching zlib's Debian source package into ${fetch_dir}")
    execute_process(COMMAND apt-get source zlib
      WORKING_DIRECTORY ${fetch_dir} RESULT_VARIABLE failed OUTPUT_QUIET)
    file(GLOB found ${fetch_dir}/zlib-*/zlib.h)
    if(failed OR NOT found)
      message(FATAL_ERROR "The web build needs zlib's sources: run "
        "'apt-get source zlib' (with deb-src in apt's sources) or give "
        "-DZLIB_SOURCE_DIR=DIR")
    endif()
  endif()
  list(GET found 0 header)
  get_filename_component(dir ${header} DIRECTORY)
  set(ZLIB_SOURCE_DIR ${dir} CACHE PATH "zlib's sources for the web build" FORCE)
endif()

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
