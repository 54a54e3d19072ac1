# The lab page, BUILD/lab.html (tools/lab.py): every version's module, a
# counting copy of each and the sources in one file, built with the
# programs. It needs Python, wabt (wasm2wat, wat2wasm, wasm-objdump) and
# llvm-dwarfdump-14 (with clang 14); without them the programs still build
# and the configure step says what the page lacks.
set(TALLY_LAB_TOOLS)
foreach(tool wasm2wat wat2wasm wasm-objdump llvm-dwarfdump-14)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
        list(APPEND TALLY_LAB_TOOLS ${tool})
    endif()
endforeach()
if(NOT Python3_FOUND)
    list(APPEND TALLY_LAB_TOOLS python3)
endif()
if(TALLY_LAB_TOOLS)
    list(JOIN TALLY_LAB_TOOLS ", " lacking)
    message(WARNING "No lab page: ${lacking} not found (apt-get install wabt llvm-14 python3)")
else()
    set(modules)
    foreach(program ${TALLY_PROGRAMS})
        list(APPEND modules $<TARGET_FILE:${program}>)
    endforeach()
    list(TRANSFORM TALLY_PROGRAMS PREPEND ${CMAKE_SOURCE_DIR}/versions/ OUTPUT_VARIABLE sources)
    list(TRANSFORM sources APPEND .cpp)
    set(counting ${TALLY_PROGRAMS})
    list(TRANSFORM counting PREPEND ${CMAKE_BINARY_DIR}/counting/)
    list(TRANSFORM counting APPEND .wasm)
    # The counting copies are left in BUILD/counting too, for the tests.
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/lab.html ${counting}
        COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/lab.py
                --bin ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR}/versions
                --out ${CMAKE_BINARY_DIR}/lab.html --counting ${CMAKE_BINARY_DIR}/counting
        DEPENDS ${TALLY_PROGRAMS} ${modules} ${sources} ${CMAKE_SOURCE_DIR}/tools/lab.py
                ${CMAKE_SOURCE_DIR}/tools/lab.js ${CMAKE_SOURCE_DIR}/tools/lab.css
                ${CMAKE_SOURCE_DIR}/console/glyph.cpp
        COMMENT "Making the lab page, lab.html" VERBATIM)
    add_custom_target(lab ALL DEPENDS ${CMAKE_BINARY_DIR}/lab.html)
endif()
