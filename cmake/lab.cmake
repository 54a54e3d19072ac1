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
                ${CMAKE_SOURCE_DIR}/tools/lab.html ${CMAKE_SOURCE_DIR}/tools/lab.js
                ${CMAKE_SOURCE_DIR}/tools/stepper.js
                ${CMAKE_SOURCE_DIR}/tools/lab.css
                ${CMAKE_SOURCE_DIR}/console/glyph.cpp
        COMMENT "Making the lab page, lab.html" VERBATIM)
    add_custom_target(lab ALL DEPENDS ${CMAKE_BINARY_DIR}/lab.html)
endif()

# gdb's stops through the same sources built natively by the same compiler
# with the debugger's options (BUILD/native, configured here by clang 14):
# each version stepped by step and by next from main to its end
# (tools/gdbstops.py), BUILD/gdb-stops/tallyN.step and .next, the reference
# that the stepper's test compares the lab's stops with. A whole run by step
# takes gdb minutes (tally1 stops 239,569 times), so it is made here once,
# when a program or the script changes, not in the test.
find_program(found_gdb gdb)
find_program(found_clangxx clang++-14)
find_program(found_clang clang-14)
if(found_gdb AND found_clangxx AND found_clang AND NOT TALLY_LAB_TOOLS)
    set(native ${CMAKE_BINARY_DIR}/native)
    set(natives ${TALLY_PROGRAMS})
    list(TRANSFORM natives PREPEND ${native}/)
    # the native build keeps its own dependencies: run every time, it does
    # nothing when nothing changed
    add_custom_target(native ALL
        COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${native} -G Ninja
                -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=${found_clang}
                -DCMAKE_CXX_COMPILER=${found_clangxx} > ${native}.log
        COMMAND ${CMAKE_COMMAND} --build ${native} --target ${TALLY_PROGRAMS} >> ${native}.log
        BYPRODUCTS ${natives}
        COMMENT "The versions built natively by clang 14, for gdb" VERBATIM)
    set(stops)
    foreach(program ${TALLY_PROGRAMS})
        foreach(how step next)
            set(out ${CMAKE_BINARY_DIR}/gdb-stops/${program}.${how})
            add_custom_command(OUTPUT ${out}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gdb-stops
                COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/gdbstops.py
                        --program ${native}/${program} --how ${how} --out ${out}
                DEPENDS ${native}/${program} ${CMAKE_SOURCE_DIR}/tools/gdbstops.py
                        ${CMAKE_SOURCE_DIR}/tools/faketerm.py
                COMMENT "gdb's stops by ${how} through ${program}" VERBATIM)
            list(APPEND stops ${out})
        endforeach()
    endforeach()
    add_custom_target(gdb-stops ALL DEPENDS ${stops})
else()
    message(STATUS "No gdb stops for the stepper's test: gdb or clang 14 not found")
endif()
