# Resources of kuvocpl: the icons and the toolbar bitmap are drawn at build
# time, the version header carries the target's platform text, and every
# target that lists ${KUVOCPL_RC} among its sources gets what windres needs.
#
# Included by controlpanel/CMakeLists.txt. Sets KUVOCPL_RC (here and in the
# parent scope, so that a test program in another folder can use it too).

set(KUVOCPL_RC ${CMAKE_CURRENT_SOURCE_DIR}/kuvocpl.rc)
if(NOT CMAKE_CURRENT_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
  set(KUVOCPL_RC ${KUVOCPL_RC} PARENT_SCOPE)
endif()

set(KUVOCPL_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/kuvocpl_res)
set(KUVOCPL_IMAGES
  ${KUVOCPL_GENERATED_DIR}/kuvocpl.ico
  ${KUVOCPL_GENERATED_DIR}/info.ico
  ${KUVOCPL_GENERATED_DIR}/channels.ico
  ${KUVOCPL_GENERATED_DIR}/device.ico
  ${KUVOCPL_GENERATED_DIR}/clock.ico
  ${KUVOCPL_GENERATED_DIR}/toolbar.bmp)

if(NOT DEFINED KUVO_PLATFORM_TEXT)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KUVO_PLATFORM_TEXT "Windows x64")
  else()
    set(KUVO_PLATFORM_TEXT "Windows x86")
  endif()
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/kuvocpl_version.h.in
               ${KUVOCPL_GENERATED_DIR}/kuvocpl_version.h @ONLY)

# Debian's ImageMagick. A program of the same name earlier on PATH may be a
# stand-in that draws nothing, so /usr/bin is asked first.
find_program(KUVO_IMAGEMAGICK_CONVERT convert PATHS /usr/bin NO_DEFAULT_PATH)
find_program(KUVO_IMAGEMAGICK_CONVERT convert)
if(NOT KUVO_IMAGEMAGICK_CONVERT)
  message(FATAL_ERROR "ImageMagick's convert is needed to draw the control panel's icons")
endif()

add_custom_command(
  OUTPUT ${KUVOCPL_IMAGES}
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/res/make-resources.sh ${KUVOCPL_GENERATED_DIR}
          ${KUVO_IMAGEMAGICK_CONVERT}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/res/make-resources.sh
  COMMENT "Drawing the control panel's icons and toolbar bitmap"
  VERBATIM)
add_custom_target(kuvocpl_resources DEPENDS ${KUVOCPL_IMAGES})

# What windres reads besides the .rc, for the function below.
set_property(GLOBAL PROPERTY KUVOCPL_RC_INCLUDES ${KUVOCPL_GENERATED_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
set_property(GLOBAL PROPERTY KUVOCPL_RC_INPUTS ${KUVOCPL_IMAGES} ${KUVOCPL_GENERATED_DIR}/kuvocpl_version.h
             ${CMAKE_CURRENT_SOURCE_DIR}/kuvocpl.manifest ${CMAKE_CURRENT_SOURCE_DIR}/resource.h)
set_property(GLOBAL PROPERTY KUVOCPL_RC ${KUVOCPL_RC})

# The targets that compile the .rc are defined after this file is read (one of
# them perhaps in another folder), so they are found once the whole project is
# configured: each gets the drawing as a build-order dependency, and the .rc,
# in that target's folder, gets the include folders for windres (resource.h,
# the manifest, the version header and the images) and the files whose change
# must recompile it.
function(kuvocpl_attach_resources)
  # Runs at the end of the top folder, where this folder's variables are gone.
  get_property(rc GLOBAL PROPERTY KUVOCPL_RC)
  get_property(includes GLOBAL PROPERTY KUVOCPL_RC_INCLUDES)
  get_property(inputs GLOBAL PROPERTY KUVOCPL_RC_INPUTS)

  set(folders ${CMAKE_SOURCE_DIR})
  set(pending ${CMAKE_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    list(APPEND pending ${subfolders})
  endwhile()

  foreach(folder IN LISTS folders)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    set(uses_rc FALSE)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      if(NOT sources)
        continue()
      endif()
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
        if(source STREQUAL rc)
          add_dependencies(${target} kuvocpl_resources)
          set(uses_rc TRUE)
          break()
        endif()
      endforeach()
    endforeach()
    if(uses_rc)
      set_property(SOURCE ${rc} DIRECTORY ${folder} APPEND PROPERTY INCLUDE_DIRECTORIES ${includes})
      set_property(SOURCE ${rc} DIRECTORY ${folder} APPEND PROPERTY OBJECT_DEPENDS ${inputs})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kuvocpl_attach_resources)
