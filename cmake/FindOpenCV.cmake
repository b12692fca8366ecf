# find_package(OpenCV REQUIRED COMPONENTS <module>...)
#
# Finds the OpenCV modules the project uses from Debian's per-module
# development packages (libopencv-core-dev, libopencv-imgproc-dev, ...).
# OpenCV's own CMake configuration comes only with libopencv-dev, which pulls
# in every module OpenCV has (contrib, dnn, viz with VTK ...); this file
# stands in for it, with the same results for the modules named:
#
#   opencv_<module>       an imported target per module, carrying the include
#                         directory and the modules it depends on
#   OpenCV_LIBS           the targets of the modules named (added to what an
#                         earlier call in the same scope found)
#   OpenCV_INCLUDE_DIRS   the include directory (/usr/include/opencv4)
#   OpenCV_VERSION        from opencv2/core/version.hpp
#
# It is found first through CMAKE_MODULE_PATH, so a machine that has
# libopencv-dev as well builds the same way.

# The modules known here, each with the modules it links. Its Debian package
# is libopencv-<module>-dev.
set(_opencv_deps_core "")
set(_opencv_deps_imgproc core)
set(_opencv_deps_imgcodecs core imgproc)
set(_opencv_deps_videoio core imgproc imgcodecs)
set(_opencv_deps_highgui core imgproc imgcodecs videoio)

if(NOT OpenCV_FIND_COMPONENTS)
  message(FATAL_ERROR "find_package(OpenCV): name the modules used (COMPONENTS core imgproc ...)")
endif()

# The requested modules and the ones they depend on, each after what it links.
set(_opencv_modules)
foreach(_opencv_module IN LISTS OpenCV_FIND_COMPONENTS)
  if(NOT DEFINED _opencv_deps_${_opencv_module})
    message(FATAL_ERROR "find_package(OpenCV): module '${_opencv_module}' is not known to "
                        "${CMAKE_CURRENT_LIST_FILE}; add it there with the modules it links, "
                        "and its package libopencv-${_opencv_module}-dev to scripts/setup.sh")
  endif()
  list(APPEND _opencv_modules ${_opencv_deps_${_opencv_module}} ${_opencv_module})
endforeach()
list(REMOVE_DUPLICATES _opencv_modules)

find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)
if(OpenCV_INCLUDE_DIR)
  get_filename_component(OpenCV_INCLUDE_DIRS "${OpenCV_INCLUDE_DIR}" REALPATH)
  file(STRINGS "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _opencv_version_lines
       REGEX "^#define CV_VERSION_(MAJOR|MINOR|REVISION) +[0-9]+")
  set(OpenCV_VERSION)
  foreach(_opencv_part MAJOR MINOR REVISION)
    string(REGEX REPLACE ".*CV_VERSION_${_opencv_part} +([0-9]+).*" "\\1" _opencv_number
           "${_opencv_version_lines}")
    list(APPEND OpenCV_VERSION ${_opencv_number})
  endforeach()
  list(JOIN OpenCV_VERSION "." OpenCV_VERSION)
endif()

# A module is there when its header and its library are (both come with its
# development package) and so are the modules it links.
foreach(_opencv_module IN LISTS _opencv_modules)
  find_library(OpenCV_${_opencv_module}_LIBRARY NAMES opencv_${_opencv_module})
  mark_as_advanced(OpenCV_${_opencv_module}_LIBRARY)
  set(OpenCV_${_opencv_module}_FOUND FALSE)
  if(OpenCV_INCLUDE_DIR AND EXISTS "${OpenCV_INCLUDE_DIR}/opencv2/${_opencv_module}.hpp"
     AND OpenCV_${_opencv_module}_LIBRARY)
    set(OpenCV_${_opencv_module}_FOUND TRUE)
  elseif(NOT OpenCV_FIND_QUIETLY)
    message(STATUS "OpenCV module ${_opencv_module} not found: install libopencv-${_opencv_module}-dev")
  endif()
  foreach(_opencv_dep IN LISTS _opencv_deps_${_opencv_module})
    if(NOT OpenCV_${_opencv_dep}_FOUND)
      set(OpenCV_${_opencv_module}_FOUND FALSE)
    endif()
  endforeach()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV
  REQUIRED_VARS OpenCV_INCLUDE_DIR
  VERSION_VAR OpenCV_VERSION
  HANDLE_COMPONENTS
  REASON_FAILURE_MESSAGE "install the modules' development packages (libopencv-<module>-dev)")

if(OpenCV_FOUND)
  foreach(_opencv_module IN LISTS _opencv_modules)
    if(NOT TARGET opencv_${_opencv_module})
      set(_opencv_links)
      foreach(_opencv_dep IN LISTS _opencv_deps_${_opencv_module})
        list(APPEND _opencv_links opencv_${_opencv_dep})
      endforeach()
      add_library(opencv_${_opencv_module} SHARED IMPORTED)
      set_target_properties(opencv_${_opencv_module} PROPERTIES
        IMPORTED_LOCATION "${OpenCV_${_opencv_module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIRS}"
        INTERFACE_LINK_LIBRARIES "${_opencv_links}")
    endif()
  endforeach()
  foreach(_opencv_module IN LISTS OpenCV_FIND_COMPONENTS)
    set(OpenCV_LIBS ${OpenCV_LIBS} opencv_${_opencv_module})
  endforeach()
endif()
mark_as_advanced(OpenCV_INCLUDE_DIR)
