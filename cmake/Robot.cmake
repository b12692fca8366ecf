# Build helpers: one per kind of target, so that each target is a few lines.

set(ROBOT_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(ROBOT_WERROR)
  list(APPEND ROBOT_WARNINGS -Werror)
endif()

set(ROBOT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# robot_idl(<target> IDL <file> [INCLUDES <dir>...] [LINK <target>...])
#
# Runs omniidl -bcxx -Wba on one definition file into a directory of the
# target's own, and compiles the generated units into an OBJECT library.
# Whatever links the target compiles the generated code into itself, so every
# generated symbol is exported from that deliverable, and sees the generated
# header through an include directory that no other revision shares.
function(robot_idl target)
  cmake_parse_arguments(ARG "" "IDL" "INCLUDES;LINK" ${ARGN})
  get_filename_component(idl_abs ${ARG_IDL} ABSOLUTE)
  get_filename_component(base ${idl_abs} NAME_WE)
  set(out ${ROBOT_GENERATED_DIR}/${target})
  set(include_flags)
  set(idl_deps)
  foreach(dir IN LISTS ARG_INCLUDES)
    get_filename_component(dir_abs ${dir} ABSOLUTE)
    list(APPEND include_flags -I${dir_abs})
    file(GLOB found_idl CONFIGURE_DEPENDS ${dir_abs}/*.idl)
    list(APPEND idl_deps ${found_idl})
  endforeach()
  set(generated ${out}/${base}.hh ${out}/${base}SK.cc ${out}/${base}DynSK.cc)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
    COMMAND ${OMNIIDL} -bcxx -Wba ${include_flags} -C${out} ${idl_abs}
    DEPENDS ${idl_abs} ${idl_deps}
    COMMENT "omniidl ${base}.idl -> ${target}"
    VERBATIM)
  add_library(${target} OBJECT ${generated})
  # Generated code is not ours to keep warning-free.
  target_compile_options(${target} PRIVATE -w)
  target_include_directories(${target} SYSTEM PUBLIC ${out})
  target_link_libraries(${target} PUBLIC PkgConfig::OMNIORB ${ARG_LINK})
endfunction()

# robot_use_revision(<target> <revision>)
#
# Compiles the generated record code of one revision of the definitions into
# <target>: "common" (the common Corvane), "goal_seeker" (the goal seeker's
# revision of Corvane) or "ulx" (the small file Ulx).
function(robot_use_revision target revision)
  set(known common goal_seeker ulx)
  if(NOT revision IN_LIST known)
    message(FATAL_ERROR "${target}: unknown record revision '${revision}' (one of: ${known})")
  endif()
  target_link_libraries(${target} PRIVATE records_${revision})
endfunction()

# robot_test(<name> SOURCES <src>... [LIBS <lib>...] [REVISION <revision>] [TIMEOUT <s>] [SERIAL])
#
# One GoogleTest executable, registered with CTest test by test. SERIAL runs
# its tests with no other test beside them: for tests that measure real
# motion against the real clock, whose margins a loaded machine would eat.
function(robot_test name)
  cmake_parse_arguments(ARG "SERIAL" "REVISION;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ROBOT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(ARG_REVISION)
    robot_use_revision(${name} ${ARG_REVISION})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
endfunction()

# robot_program(<name> SOURCES <src>... [LIBS <lib>...] [REVISION <revision>])
function(robot_program name)
  cmake_parse_arguments(ARG "" "REVISION" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ROBOT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
  if(ARG_REVISION)
    robot_use_revision(${name} ${ARG_REVISION})
  endif()
endfunction()

# robot_unit_library(<name> SOURCES <src>... [LIBS <lib>...])
#
# A component's pure units: plain C++, never the middleware or the ORB.
function(robot_unit_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ROBOT_WARNINGS})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# robot_bench(<name> SOURCES <src>... [LIBS <lib>...] [REVISION <revision>])
function(robot_bench name)
  cmake_parse_arguments(ARG "" "REVISION" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ROBOT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  if(ARG_REVISION)
    robot_use_revision(${name} ${ARG_REVISION})
  endif()
endfunction()
