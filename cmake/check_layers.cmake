# cmake -DROOT=<source tree> -DMAP=<layer map> -P check_layers.cmake
# Fails with one line per broken rule (see Layers.cmake). The map sets PM_LAYERS and, per
# layer, PM_LAYER_<name>_USES (the layers it links) and PM_LAYER_<name>_PUBLIC (its headers
# that other layers may include).
cmake_minimum_required(VERSION 3.25)
include(${MAP})

set(errors "")
foreach(name IN LISTS PM_LAYERS)
  set(PM_USED_${name} "")
endforeach()

file(GLOB_RECURSE files RELATIVE ${ROOT}
     ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp ${ROOT}/fuzz/*.h ${ROOT}/fuzz/*.cpp)
foreach(file IN LISTS files)
  # The folder the file belongs to: src/<layer>/... or tests/<layer>/...
  set(home "")
  set(in_src FALSE)
  if(file MATCHES "^src/([^/]+)/")
    set(home ${CMAKE_MATCH_1})
    set(in_src TRUE)
  elseif(file MATCHES "^tests/([^/]+)/")
    set(home ${CMAKE_MATCH_1})
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/([^\"]+)\".*" "\\1;\\2" inc "${line}")
    list(GET inc 0 layer)
    list(GET inc 1 header)
    # Other quoted includes: the file's own layer, test support headers (tests/<dir>/...).
    if(NOT layer IN_LIST PM_LAYERS OR layer STREQUAL home OR NOT EXISTS ${ROOT}/src/${layer}/${header})
      continue()
    endif()
    if(in_src)
      if(NOT layer IN_LIST PM_LAYER_${home}_USES)
        list(APPEND errors "${file}: includes ${layer}/${header}, but ${home} does not link ${layer}")
      endif()
      list(APPEND PM_USED_${home} ${layer})
    endif()
    if(NOT header IN_LIST PM_LAYER_${layer}_PUBLIC)
      list(APPEND errors "${file}: includes ${layer}/${header}, a private header of ${layer}")
    endif()
  endforeach()
endforeach()

foreach(name IN LISTS PM_LAYERS)
  foreach(used IN LISTS PM_LAYER_${name}_USES)
    if(NOT used IN_LIST PM_USED_${name})
      list(APPEND errors "src/${name}: links ${used} but includes none of its headers")
    endif()
  endforeach()
endforeach()

if(errors)
  list(JOIN errors "\n  " text)
  message(FATAL_ERROR "Layer rules broken:\n  ${text}\n"
          "(public headers and links are declared in src/<layer>/CMakeLists.txt)")
endif()
