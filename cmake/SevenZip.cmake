# Builds the 7-Zip format library (the Format7zF bundle) from the Debian source
# that scripts/setup fetched. Handlers register themselves from static
# initialisers, so this must stay an OBJECT library: a static archive would let
# the linker drop every handler and leave zero formats.
set(_sz_path_file "$ENV{HOME}/.cache/zolvane-build/7zip-src.path")
if(DEFINED ENV{XDG_CACHE_HOME})
  set(_sz_path_file "$ENV{XDG_CACHE_HOME}/zolvane-build/7zip-src.path")
endif()
if(DEFINED ENV{ZOLVANE_SETUP_CACHE})
  set(_sz_path_file "$ENV{ZOLVANE_SETUP_CACHE}/7zip-src.path")
endif()
if(NOT SEVENZIP_SOURCE_DIR)
  if(NOT EXISTS "${_sz_path_file}")
    message(FATAL_ERROR "7-Zip source not found: run scripts/setup first")
  endif()
  file(READ "${_sz_path_file}" _sz_dir)
  string(STRIP "${_sz_dir}" _sz_dir)
  get_filename_component(SEVENZIP_SOURCE_DIR "${_sz_dir}" REALPATH)
  set(SEVENZIP_SOURCE_DIR "${SEVENZIP_SOURCE_DIR}" CACHE PATH "Unpacked 7-Zip source")
endif()

set(_sz_bundle "${SEVENZIP_SOURCE_DIR}/CPP/7zip/Bundles/Format7zF")
# The bundle's own makefile is the authority on which objects make the library;
# Debian's source has no RAR code, so the RAR parts are left out as Debian does.
execute_process(
  COMMAND make -n -f makefile.gcc DISABLE_RAR=1 O=_cmake_probe
  WORKING_DIRECTORY "${_sz_bundle}"
  OUTPUT_VARIABLE _sz_dry RESULT_VARIABLE _sz_rc ERROR_QUIET)
string(REGEX MATCHALL "[^ \t\n]+\\.(c|cpp)\n" _sz_srcs "${_sz_dry}")
set(SEVENZIP_SOURCES "")
foreach(s IN LISTS _sz_srcs)
  string(STRIP "${s}" s)
  get_filename_component(abs "${_sz_bundle}/${s}" ABSOLUTE)
  list(APPEND SEVENZIP_SOURCES "${abs}")
endforeach()
list(REMOVE_DUPLICATES SEVENZIP_SOURCES)
list(LENGTH SEVENZIP_SOURCES _sz_count)
if(_sz_count LESS 200)
  message(FATAL_ERROR "Could not read the 7-Zip object list (${_sz_count} sources)")
endif()
message(STATUS "7-Zip: ${_sz_count} sources from ${SEVENZIP_SOURCE_DIR}")

add_library(sevenzip_objects OBJECT ${SEVENZIP_SOURCES})
target_compile_definitions(sevenzip_objects PUBLIC Z7_EXTERNAL_CODECS _REENTRANT _FILE_OFFSET_BITS=64 _LARGEFILE_SOURCE
  PRIVATE NDEBUG)
# Optimised even in debug and sanitizer builds: the library is not ours to
# debug, and an unoptimised codec makes every test slow.
target_compile_options(sevenzip_objects PRIVATE -O2 -w -fno-sanitize=all -fvisibility=hidden
  $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
target_include_directories(sevenzip_objects SYSTEM PUBLIC "${SEVENZIP_SOURCE_DIR}/CPP" "${SEVENZIP_SOURCE_DIR}/C")
target_link_libraries(sevenzip_objects PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

# Parse the real version of the linked library once, for the bridge.
file(STRINGS "${SEVENZIP_SOURCE_DIR}/C/7zVersion.h" _sz_ver REGEX "#define MY_VERSION_NUMBERS")
string(REGEX MATCH "\"[^\"]+\"" SEVENZIP_VERSION "${_sz_ver}")
string(REPLACE "\"" "" SEVENZIP_VERSION "${SEVENZIP_VERSION}")
