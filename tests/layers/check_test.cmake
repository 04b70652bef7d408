# cmake -DSCRIPT=<cmake/check_layers.cmake> -DWORK=<scratch dir> -P check_test.cmake
# The layer check on a small tree: a clean tree passes; each broken rule is named.
cmake_minimum_required(VERSION 3.25)

# Layers: low (public low.h, private inner.h), mid links low, top links mid and low.
function(tree)
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/src/low/low.h "#pragma once\n#include \"low/inner.h\"\n")
  file(WRITE ${WORK}/src/low/inner.h "#pragma once\n")
  file(WRITE ${WORK}/src/mid/mid.h "#pragma once\n#include \"low/low.h\"\n")
  file(WRITE ${WORK}/src/top/top.cpp "#include \"mid/mid.h\"\n#include \"low/low.h\"\n")
  file(WRITE ${WORK}/tests/low/low_test.cpp "#include \"low/inner.h\"\n")
  file(WRITE ${WORK}/map.cmake
       "set(PM_LAYERS \"low;mid;top\")\n"
       "set(PM_LAYER_low_USES \"\")\nset(PM_LAYER_low_PUBLIC \"low.h\")\n"
       "set(PM_LAYER_mid_USES \"low\")\nset(PM_LAYER_mid_PUBLIC \"mid.h\")\n"
       "set(PM_LAYER_top_USES \"mid;low\")\nset(PM_LAYER_top_PUBLIC \"\")\n")
endfunction()

function(check expect_ok expect_text what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -DMAP=${WORK}/map.cmake -P ${SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: the check failed: ${out}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${what}: the check passed")
  elseif(NOT expect_ok AND NOT out MATCHES "${expect_text}")
    message(FATAL_ERROR "${what}: expected '${expect_text}' in: ${out}")
  endif()
endfunction()

tree()
check(TRUE "" "a clean tree (own tests may use private headers)")

tree()
file(APPEND ${WORK}/src/mid/mid.h "#include \"low/inner.h\"\n")
check(FALSE "src/mid/mid.h: includes low/inner.h, a private header of low" "a private header")

tree()
file(WRITE ${WORK}/tests/mid/mid_test.cpp "#include \"low/inner.h\"\n")
check(FALSE "tests/mid/mid_test.cpp: includes low/inner.h, a private header of low"
      "a private header in another layer's tests")

tree()
file(APPEND ${WORK}/src/low/low.h "#include \"mid/mid.h\"\n")
check(FALSE "src/low/low.h: includes mid/mid.h, but low does not link mid" "a layer it does not link")

tree()
file(WRITE ${WORK}/src/top/top.cpp "#include \"mid/mid.h\"\n")
check(FALSE "src/top: links low but includes none of its headers" "a link it does not use")

file(REMOVE_RECURSE ${WORK})
