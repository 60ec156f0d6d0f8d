# The small C libraries the program calls (SQLite, zlib, libbz2, libzstd, Brotli, RE2) are linked
# from their static archives where the system has them. Each shared library costs every start its
# mapping and its symbol binding, and a one-shot call is mostly start: with these six linked in, a
# call that opens no database takes about a fifth less CPU. spdlog, fmt, Boost.URL and the C++
# runtime stay shared, since the window and decoder modules load the very same copies (spdlog's
# logger registry must be one).
#
# zel_archive_or_shared(TARGET name SHARED imported-target ARCHIVES libname...) defines an interface
# target `name` that links the archives (in the order given: users before what they use) with the
# shared target's include folders, or the shared target itself when an archive is missing.
include_guard(GLOBAL)

function(zel_archive_or_shared)
  cmake_parse_arguments(A "" "TARGET;SHARED" "ARCHIVES;EXTRA" ${ARGN})
  add_library(${A_TARGET} INTERFACE)
  set(paths)
  foreach(a ${A_ARCHIVES})
    find_library(ZEL_ARCHIVE_${a} NAMES lib${a}.a)
    if(NOT ZEL_ARCHIVE_${a})
      message(STATUS "${A_TARGET}: lib${a}.a not found, linking ${A_SHARED}")
      target_link_libraries(${A_TARGET} INTERFACE ${A_SHARED})
      return()
    endif()
    list(APPEND paths ${ZEL_ARCHIVE_${a}})
  endforeach()
  target_link_libraries(${A_TARGET} INTERFACE ${paths} ${A_EXTRA})
  target_include_directories(${A_TARGET} SYSTEM INTERFACE $<TARGET_PROPERTY:${A_SHARED},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(${A_TARGET} INTERFACE $<TARGET_PROPERTY:${A_SHARED},INTERFACE_COMPILE_OPTIONS>)
endfunction()

zel_archive_or_shared(TARGET zel_sqlite3 SHARED PkgConfig::SQLITE3 ARCHIVES sqlite3 EXTRA Threads::Threads m ${CMAKE_DL_LIBS})
zel_archive_or_shared(TARGET zel_zlib SHARED ZLIB::ZLIB ARCHIVES z)
zel_archive_or_shared(TARGET zel_bz2 SHARED BZip2::BZip2 ARCHIVES bz2)
zel_archive_or_shared(TARGET zel_zstd SHARED PkgConfig::ZSTD ARCHIVES zstd EXTRA Threads::Threads)
zel_archive_or_shared(TARGET zel_brotli SHARED PkgConfig::BROTLI ARCHIVES brotlienc brotlidec brotlicommon EXTRA m)
zel_archive_or_shared(TARGET zel_re2 SHARED PkgConfig::RE2 ARCHIVES re2 EXTRA Threads::Threads)
