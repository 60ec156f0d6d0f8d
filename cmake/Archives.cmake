# The small C libraries the program calls (SQLite, zlib, libbz2, libzstd, Brotli, RE2) are linked
# from their static archives where the system has them. Each shared library costs every start its
# mapping and its symbol binding, and a one-shot call is mostly start: with these six linked in, a
# call that opens no database takes about a fifth less CPU. spdlog, fmt, Boost.URL and the C++
# runtime are built in too (below, and app/CMakeLists.txt), so the program itself maps only the C
# library, libm and libgcc_s.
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

# The formatting and logging libraries are built in as well: fmt's compiled part from one source of
# ours, spdlog from its headers. Each module carries its own copies of them (their symbols stay
# inside it) and hands its log records to the program's logger (model/module_log.hpp), so there is
# still one log, whichever copy writes a record.
add_library(zel_fmt STATIC ${PROJECT_SOURCE_DIR}/model/built_in/fmt_compiled.cpp)
target_include_directories(zel_fmt SYSTEM PUBLIC $<TARGET_PROPERTY:fmt::fmt,INTERFACE_INCLUDE_DIRECTORIES>)
add_library(zel_spdlog INTERFACE)
target_compile_definitions(zel_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_include_directories(zel_spdlog SYSTEM INTERFACE
  $<TARGET_PROPERTY:spdlog::spdlog_header_only,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(zel_spdlog INTERFACE zel_fmt Threads::Threads)
add_library(zel_boost_url STATIC ${PROJECT_SOURCE_DIR}/model/built_in/boost_url_compiled.cpp)
target_compile_definitions(zel_boost_url PUBLIC BOOST_URL_NO_LIB)
target_link_libraries(zel_boost_url PUBLIC Boost::headers)
