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

# robot_component(<Type> SOURCES <src>... REVISION <revision> [UNITS <lib>...] [LIBS <lib>...]
#                 [MAP_UNIT] [MODULE] [PROGRAM <name> <launcher source>])
#
# One component: the sources of its class (compiled into every deliverable
# and test that carries it), its pure unit libraries, other libraries it
# needs (generated interface code, the servo library) and the record revision
# it speaks. MAP_UNIT compiles the map unit in as well. MODULE builds the
# loadable module <Type>; PROGRAM builds a program from a launcher source
# whose main() calls morlet::runComponentProgram. More programs of the same
# component: robot_component_program. Every module and program is listed
# in the global property ROBOT_COMPONENT_DELIVERABLES, each with its
# component's directory in its property ROBOT_COMPONENT_DIR.
function(robot_component type)
  cmake_parse_arguments(ARG "MODULE;MAP_UNIT" "REVISION" "SOURCES;UNITS;LIBS;PROGRAM" ${ARGN})
  if(NOT ARG_REVISION)
    message(FATAL_ERROR "robot_component(${type}): REVISION is required")
  endif()
  set(sources)
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  add_library(${type}_component INTERFACE)
  set_target_properties(${type}_component PROPERTIES
    ROBOT_SOURCES "${sources}"
    ROBOT_LIBS "${ARG_UNITS};${ARG_LIBS}"
    ROBOT_REVISION "${ARG_REVISION}"
    ROBOT_MAP_UNIT "${ARG_MAP_UNIT}"
    ROBOT_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(ARG_MODULE)
    add_library(${type} MODULE)
    robot_carry_component(${type} ${type})
    set_target_properties(${type} PROPERTIES PREFIX "")
    set_target_properties(${type} PROPERTIES ROBOT_COMPONENT_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(GLOBAL APPEND PROPERTY ROBOT_COMPONENT_DELIVERABLES ${type})
  endif()
  if(ARG_PROGRAM)
    list(LENGTH ARG_PROGRAM n)
    if(NOT n EQUAL 2)
      message(FATAL_ERROR "robot_component(${type}): PROGRAM takes a name and a launcher source")
    endif()
    list(GET ARG_PROGRAM 0 program)
    list(GET ARG_PROGRAM 1 launcher)
    robot_component_program(${program} ${launcher} COMPONENT ${type})
  endif()
endfunction()

# robot_component_program(<name> <launcher source> COMPONENT <Type>)
function(robot_component_program name launcher)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  add_executable(${name} ${launcher})
  robot_carry_component(${name} ${ARG_COMPONENT})
  get_target_property(dir ${ARG_COMPONENT}_component ROBOT_DIR)
  set_target_properties(${name} PROPERTIES ROBOT_COMPONENT_DIR "${dir}")
  set_property(GLOBAL APPEND PROPERTY ROBOT_COMPONENT_DELIVERABLES ${name})
endfunction()

# robot_carry_component(<target> <Type>)
#
# Compiles component <Type> (see robot_component) into <target>.
function(robot_carry_component target type)
  if(NOT TARGET ${type}_component)
    message(FATAL_ERROR "${target}: no component ${type} (robot_component(${type} ...) first)")
  endif()
  get_target_property(sources ${type}_component ROBOT_SOURCES)
  get_target_property(libs ${type}_component ROBOT_LIBS)
  get_target_property(revision ${type}_component ROBOT_REVISION)
  get_target_property(map_unit ${type}_component ROBOT_MAP_UNIT)
  get_target_property(dir ${type}_component ROBOT_DIR)
  target_sources(${target} PRIVATE ${sources})
  target_compile_options(${target} PRIVATE ${ROBOT_WARNINGS})
  target_include_directories(${target} PRIVATE ${dir})
  target_link_libraries(${target} PRIVATE ${libs} Morlet Threads::Threads)
  robot_use_revision(${target} ${revision})
  if(map_unit)
    robot_add_map_unit(${target})
  endif()
endfunction()

# robot_test(<name> SOURCES <src>... [LIBS <lib>...] [REVISION <revision>] [COMPONENT <Type>]
#            [TIMEOUT <s>] [PROCESSORS <n>] [COST <s>])
#
# One GoogleTest executable, registered with CTest test by test, each under
# its GoogleTest name (a parameterised case by the name its suite gives it,
# never by its printed value, which may hold raw bytes). COMPONENT
# compiles that component in (with its revision). PROCESSORS counts each
# of its tests as that many of ctest's parallel slots. COST is about how
# long each of its tests takes, in seconds: ctest starts the longest first
# when it has no timings of its own yet (a fresh build directory), so that
# a long test does not start last. Every test owns what
# it uses (ports, keys, scratch directories), so any runs beside any other.
function(robot_test name)
  cmake_parse_arguments(ARG "" "REVISION;TIMEOUT;COMPONENT;PROCESSORS;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ROBOT_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(ARG_COMPONENT)
    robot_carry_component(${name} ${ARG_COMPONENT})
  elseif(ARG_REVISION)
    robot_use_revision(${name} ${ARG_REVISION})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS} COST ${ARG_COST})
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
