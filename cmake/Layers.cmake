# The layer rules, checked on every build:
#  - a file of src/LAYER includes headers of LAYER and of the layers LAYER links, nothing else;
#  - outside its own folder (src/LAYER and tests/LAYER) only a layer's public headers are used;
#  - every layer a layer links is used by it.
#
# pm_layer(NAME TARGETS target... [PUBLIC_HEADERS header...]) declares the layer src/NAME,
# built as the given targets; its other headers are private. After every layer is declared,
# pm_layer_check() adds the check that every library of the program waits for.

set_property(GLOBAL PROPERTY PM_LAYERS "")

function(pm_layer name)
  cmake_parse_arguments(L "" "" "TARGETS;PUBLIC_HEADERS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY PM_LAYERS ${name})
  set_property(GLOBAL PROPERTY PM_LAYER_${name}_TARGETS ${L_TARGETS})
  set_property(GLOBAL PROPERTY PM_LAYER_${name}_PUBLIC ${L_PUBLIC_HEADERS})
  foreach(t IN LISTS L_TARGETS)
    set_property(GLOBAL PROPERTY PM_LAYER_OF_${t} ${name})
    # Every layer's headers are included as "layer/name.h".
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${t} INTERFACE ${PROMAVEN_SRC})
    elseif(NOT type STREQUAL "EXECUTABLE")
      target_include_directories(${t} PUBLIC ${PROMAVEN_SRC})
    endif()
  endforeach()
endfunction()

function(pm_layer_check)
  get_property(layers GLOBAL PROPERTY PM_LAYERS)
  set(map "set(PM_LAYERS \"${layers}\")\n")
  foreach(name IN LISTS layers)
    get_property(targets GLOBAL PROPERTY PM_LAYER_${name}_TARGETS)
    get_property(public GLOBAL PROPERTY PM_LAYER_${name}_PUBLIC)
    set(uses "")
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(libs ${t} LINK_LIBRARIES)
      endif()
      foreach(lib IN LISTS libs)
        get_property(other GLOBAL PROPERTY PM_LAYER_OF_${lib})
        if(other AND NOT other STREQUAL name)
          list(APPEND uses ${other})
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES uses)
    string(APPEND map "set(PM_LAYER_${name}_USES \"${uses}\")\n")
    string(APPEND map "set(PM_LAYER_${name}_PUBLIC \"${public}\")\n")
  endforeach()
  set(map_file ${PROJECT_BINARY_DIR}/layers.cmake)
  file(WRITE ${map_file} "${map}")

  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp
       ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp
       ${PROJECT_SOURCE_DIR}/bench/*.h ${PROJECT_SOURCE_DIR}/bench/*.cpp
       ${PROJECT_SOURCE_DIR}/fuzz/*.h ${PROJECT_SOURCE_DIR}/fuzz/*.cpp)
  set(stamp ${PROJECT_BINARY_DIR}/layers.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DMAP=${map_file}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${map_file} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the layer rules"
    VERBATIM)
  add_custom_target(pm_layer_check ALL DEPENDS ${stamp})
  foreach(name IN LISTS layers)
    get_property(targets GLOBAL PROPERTY PM_LAYER_${name}_TARGETS)
    foreach(t IN LISTS targets)
      add_dependencies(${t} pm_layer_check)
    endforeach()
  endforeach()
endfunction()
