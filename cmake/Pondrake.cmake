# Shared build settings and the one-line test registration.

function(pondrake_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wpedantic>")
  endif()
endfunction()

set(PONDRAKE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built along with the tests when cross-compiling")
set(PONDRAKE_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run.sh)

# GTest::gtest_main and GTest::gmock: the system's, or built from source for
# another target system.
macro(pondrake_find_gtest)
  if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
  elseif(NOT TARGET GTest::gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${PONDRAKE_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
endmacro()

# pondrake_wine_prefix(): CTest fixture "wine_prefix", a throw-away Wine prefix
# made once per test run for the tests that require it, then removed. Its
# folder is noted in PONDRAKE_WINE_STATE.
set(PONDRAKE_WINE_STATE ${CMAKE_BINARY_DIR}/wine-prefix.path)
function(pondrake_wine_prefix)
  if(TEST wine_prefix_setup)
    return()
  endif()
  add_test(NAME wine_prefix_setup COMMAND ${PONDRAKE_WINE_RUN} setup ${PONDRAKE_WINE_STATE})
  add_test(NAME wine_prefix_cleanup COMMAND ${PONDRAKE_WINE_RUN} cleanup ${PONDRAKE_WINE_STATE})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix LABELS wine)
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix LABELS wine)
endfunction()

# pondrake_add_prefix_test(name COMMAND command args...): a test that uses the
# run's prefix, one at a time.
function(pondrake_add_prefix_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  pondrake_wine_prefix()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS wine
                                          RESOURCE_LOCK wine_prefix)
endfunction()

# pondrake_add_wine_test(name [DISPLAY] COMMAND program args...): runs a
# Windows program under Wine, in the run's prefix; DISPLAY gives it an X
# display of its own, for windows.
function(pondrake_add_wine_test name)
  cmake_parse_arguments(ARG "DISPLAY" "" "COMMAND" ${ARGN})
  set(action run)
  if(ARG_DISPLAY)
    set(action gui)
  endif()
  pondrake_add_prefix_test(${name}
    COMMAND ${PONDRAKE_WINE_RUN} ${action} ${PONDRAKE_WINE_STATE} ${ARG_COMMAND})
endfunction()

# pondrake_add_gtest(name [DISPLAY] SOURCES ... LIBS ...): a GoogleTest
# program, one CTest entry per test case; a Windows build runs as one entry
# under Wine (on a display of its own with DISPLAY).
function(pondrake_add_gtest name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  pondrake_find_gtest()
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  pondrake_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  if(WIN32)
    set(display)
    if(ARG_DISPLAY)
      set(display DISPLAY)
    endif()
    pondrake_add_wine_test(${name} ${display} COMMAND $<TARGET_FILE:${name}>)
  else()
    # Listing runs static set-up; sanitizers on a shared machine make that slow.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         NO_PRETTY_VALUES PROPERTIES ${ARG_PROPERTIES})
  endif()
endfunction()

# Debian's header-only libraries, for every target system: the cross compiler
# must not see the rest of the host's /usr/include, so each library's own
# folder is linked into the build tree and used from there.
function(pondrake_header_library target header_dir)
  if(TARGET ${target})
    return()
  endif()
  get_filename_component(name ${header_dir} NAME)
  find_path(${target}_ROOT ${name} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT ${target}_ROOT)
    message(FATAL_ERROR "${header_dir} not found; scripts/install-deps.sh installs it")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/header-libraries/${target})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${${target}_ROOT}/${name} ${dir}/${name} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
endfunction()

pondrake_header_library(cli11 /usr/include/CLI)
# Its path checks, which the options do not use, would bring std::filesystem's
# operations into the Windows program; without them it asks stat.
target_compile_definitions(cli11 INTERFACE CLI11_HAS_FILESYSTEM=0)
pondrake_header_library(nlohmann_json /usr/include/nlohmann)

# pondrake_archived_choice(<var> <shared> <archived> <library>...): makes the
# interface target <archived>, linking each <library> from its static archive
# (shared where the system has none), and sets <var> to a link item that picks
# <archived> for a program whose PONDRAKE_LINK_ARCHIVES property is on and
# <shared> for every other. Loading a shared library costs a process more
# than its own start: the command line takes the archives.
function(pondrake_archived_choice var shared archived)
  find_package(Threads REQUIRED)
  add_library(${archived} INTERFACE)
  foreach(name IN LISTS ARGN)
    find_library(PONDRAKE_ARCHIVE_${name} NAMES lib${name}.a)
    if(PONDRAKE_ARCHIVE_${name})
      target_link_libraries(${archived} INTERFACE ${PONDRAKE_ARCHIVE_${name}})
    else()
      target_link_libraries(${archived} INTERFACE ${name})
    endif()
  endforeach()
  target_link_libraries(${archived} INTERFACE Threads::Threads)
  # Evaluated for the program being linked, not for the library asking.
  set(${var} "$<IF:$<BOOL:$<TARGET_PROPERTY:PONDRAKE_LINK_ARCHIVES>>,${archived},${shared}>"
      PARENT_SCOPE)
endfunction()
